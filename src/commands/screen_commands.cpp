// The screen answer commands: the run number is taken before anything else, so a newer call or
// a cancel stops an older one even while it still waits for its token.
#include "src/commands/screen_commands.h"

#include "src/commands/handler.h"
#include "src/knowledge/answers/screen_answer.h"
#include "src/store/notes/outputs.h"

namespace tessaly::commands {

void answer_screen(CommandCall call) {
  run_as_task(
      std::move(call),
      [](std::int64_t note_id, std::vector<std::string> screenshots, std::int64_t time_ms,
         std::uint64_t run, std::optional<std::string> facts,
         std::optional<std::string> instructions, const std::shared_ptr<cloud::api::Api> &api,
         const std::shared_ptr<store::NotesStore> &store, const std::shared_ptr<CommandHost> &app,
         const std::shared_ptr<knowledge::answers::ScreenRun> &current) -> TextOutcome {
        // Has to stay the first step: once run 6 is stored here, run 5 is no longer current and
        // stops at its next check, even if run 6 then fails to get its call context.
        current->current.exchange(run);
        auto context = cloud::api::cloud_call_context(*api);
        if (!context) return refuse(context.error());
        const std::string stream_address = api->screen_stream_address;
        // Both callbacks hold their own shared pointers and a copy of the run number, so they do
        // not depend on this body's references. Each piece of text is sent with its run, which
        // lets a page tell a late piece of an older answer from the current one.
        knowledge::answers::ScreenProgress progress{
            .on_text =
                [app, run](std::string_view text) {
                  if (app) knowledge::answers::emit_screen_answer(*app, run, text);
                },
            .still_current = [current, run] { return current->is_current(run); }};
        // The screenshots, facts and instructions are moved into the question and must not be read
        // after this call.
        auto entry = knowledge::answers::answer_from_screen(
            *store, *context, stream_address,
            knowledge::answers::ScreenQuestion{.screenshots = std::move(screenshots),
                                               .note_id = note_id,
                                               .asked_ms = time_ms,
                                               .facts = std::move(facts),
                                               .instructions = std::move(instructions)},
            progress);
        // The message goes out as a bare JSON string, and a stopped run's "SCREEN_STOPPED" takes
        // this same path.
        if (!entry) return tl::unexpected(Json(entry.error().message));
        return JsonText{store::compact_json(store::write_answer_entry(*entry))};
      },
      Arg<std::int64_t>{"noteId"}, Arg<std::vector<std::string>>{"screenshots"},
      Arg<std::int64_t>{"timeMs"}, Arg<std::uint64_t>{"run"}, OptArg<std::string>{"facts"},
      OptArg<std::string>{"instructions"}, StateOf<cloud::api::Api>{"api"},
      StateOf<store::NotesStore>{"store"}, AppHandle{},
      StateOf<knowledge::answers::ScreenRun>{"screen run"});
}

void cancel_screen_answer(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<knowledge::answers::ScreenRun> &current) {
        // Zero stands for no current run, so a real run needs a nonzero number: an answer started
        // as run 0 would still count as current after a cancel. This runs at once and does not
        // wait for the answer task to end.
        current->current.exchange(0);
        return done();
      },
      StateOf<knowledge::answers::ScreenRun>{"screen run"});
}

} // namespace tessaly::commands
