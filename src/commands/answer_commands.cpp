// The answer records are read here with the command layer's rules, so a missing member or a
// wrong type rejects the call as invalid arguments before any work; the bodies live with the
// knowledge base.
#include "src/commands/answer_commands.h"

#include "src/commands/handler.h"
#include "src/knowledge/answers/across.h"
#include "src/knowledge/answers/detected.h"
#include "src/knowledge/answers/records.h"
#include "src/store/notes/outputs.h"

#include <nlohmann/json.hpp>

namespace tessaly::commands {

// Turns the page's camelCase members into a Question. The text, speaker and start time are
// required; "endMs" and "firedMs" may be absent and then stay empty. TRY leaves at the first
// member that fails, so the error is about that one even if later members are wrong too.
template <> struct ArgDecoder<knowledge::Question> {
  static Result<knowledge::Question> decode(const Json &value) {
    knowledge::Question question;
    TRY(text, decode_field<std::string>(value, "text"));
    TRY(speaker, decode_field<std::string>(value, "speaker"));
    TRY(time_ms, decode_field<std::int64_t>(value, "timeMs"));
    TRY(end_ms, decode_optional_field<std::int64_t>(value, "endMs"));
    TRY(fired_ms, decode_optional_field<std::int64_t>(value, "firedMs"));
    return knowledge::Question{.text = std::move(text),
                               .speaker = std::move(speaker),
                               .time_ms = time_ms,
                               .end_ms = end_ms,
                               .fired_ms = fired_ms};
  }
};

// Every member is optional, so an empty object decodes to Options with nothing set. An absent
// "pastMeetings" stays distinct from false, and an absent "documents" from an empty list, which
// leaves the choice of defaults to the knowledge base.
template <> struct ArgDecoder<knowledge::Options> {
  static Result<knowledge::Options> decode(const Json &value) {
    // Shortens the five string members below; it captures by reference and is used only within
    // this call.
    auto text = [&](std::string_view key) {
      return decode_optional_field<std::string>(value, key);
    };
    TRY(answer_length, text("answerLength"));
    TRY(ai_model, text("aiModel"));
    TRY(meeting_type, text("meetingType"));
    TRY(facts, text("facts"));
    TRY(instructions, text("instructions"));
    TRY(past_meetings, decode_optional_field<bool>(value, "pastMeetings"));
    TRY(documents, decode_optional_field<std::vector<std::string>>(value, "documents"));
    return knowledge::Options{.answer_length = std::move(answer_length),
                              .ai_model = std::move(ai_model),
                              .meeting_type = std::move(meeting_type),
                              .facts = std::move(facts),
                              .instructions = std::move(instructions),
                              .past_meetings = past_meetings,
                              .documents = std::move(documents)};
  }
};

// Decodes in two steps: a value that is not a string fails in the string decoder, and a string
// that names no mode gets the message below. Because dump() writes the value as JSON, "fast" is
// reported with its quotes. A new mode needs its name added to that message as well.
template <> struct ArgDecoder<knowledge::AnswerMode> {
  static Result<knowledge::AnswerMode> decode(const Json &value) {
    TRY(text, ArgDecoder<std::string>::decode(value));
    auto mode = knowledge::answer_mode_from_text(text);
    if (!mode)
      return fail("expected \"knowledge_ai\", \"ai_only\" or \"last_60s\", got {}", value.dump());
    return *mode;
  }
};

// The question, mode and options arrive already decoded and by value, so they can be moved into
// the request. The answer is produced within this task, and the reply is the returned entry
// written out as compact JSON; a failure is refused with its own error.
void answer_question(CommandCall call) {
  run_as_task(
      std::move(call),
      [](std::int64_t note_id, knowledge::Question question, knowledge::AnswerMode mode,
         knowledge::Options options, const std::shared_ptr<cloud::api::Api> &api,
         const std::shared_ptr<knowledge::Kb> &kb, const std::shared_ptr<knowledge::Model> &model,
         const std::shared_ptr<store::NotesStore> &notes) -> TextOutcome {
        // Shares ownership of the three stores, so they stay alive while the answer is being
        // worked out.
        const knowledge::AnswerStores stores{.notes = notes, .kb = kb, .model = model};
        auto entry = knowledge::answer_detected_question(*api, stores,
                                                         {.note_id = note_id,
                                                          .question = std::move(question),
                                                          .mode = mode,
                                                          .options = std::move(options)});
        if (!entry) return refuse(entry.error());
        return JsonText{store::compact_json(store::write_answer_entry(*entry))};
      },
      Arg<std::int64_t>{"noteId"}, Arg<knowledge::Question>{"question"},
      Arg<knowledge::AnswerMode>{"mode"}, Arg<knowledge::Options>{"options"},
      StateOf<cloud::api::Api>{"api"}, StateOf<knowledge::Kb>{"kb"},
      StateOf<knowledge::Model>{"model"}, StateOf<store::NotesStore>{"store"});
}

// Takes no note id and is not given the notes store, unlike answer_question. When "facts" is left
// out, the empty optional is passed on as it is.
void ask_meetings_question(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const std::string &question, const std::optional<std::string> &facts,
         const std::shared_ptr<cloud::api::Api> &api, const std::shared_ptr<knowledge::Kb> &kb,
         const std::shared_ptr<knowledge::Model> &model) -> TextOutcome {
        auto answered = knowledge::ask_across_meetings(*api, kb, *model, question, facts);
        if (!answered) return refuse(answered.error());
        // The result is already JSON text and is moved into the reply without being parsed again,
        // so its member order stays as written.
        return JsonText{std::move(*answered)};
      },
      Arg<std::string>{"question"}, OptArg<std::string>{"facts"}, StateOf<cloud::api::Api>{"api"},
      StateOf<knowledge::Kb>{"kb"}, StateOf<knowledge::Model>{"model"});
}

} // namespace tessaly::commands
