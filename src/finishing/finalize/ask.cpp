// Every refusal that needs no cloud (a missing note, a note kept as heard, a body too large)
// comes before anything is sent. A session that ended tells the user to sign in again; other
// service failures are logged and the user is told the answer could not be generated.
#include "src/finishing/finalize/ask.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/finishing/finalize/parts.h"
#include "src/store/todos/todo_store.h"

#include <algorithm>

namespace tessaly::finishing {
namespace {

constexpr Logger logger{"notes"};

// Offline and a switched-off cloud are expected states and return without a log entry. Everything
// else is logged first, an ended session included.
Error ask_failure(const CloudError &error) {
  switch (error.kind) {
  case cloud::api::CloudErrorKind::Offline:
    return {"No internet connection. Ask again when you're connected.", ErrorKind::Offline};
  case cloud::api::CloudErrorKind::CloudOff: return {std::string(kCloudDisabled)};
  case cloud::api::CloudErrorKind::Other: break;
  }
  logger.warn("notes: could not answer a question: {}", error.text);
  // Asking again cannot help once the session ended: the user has to sign in first.
  if (error.text == kSessionEnded) return {std::string(kSessionEnded), ErrorKind::SignedOut};
  return {"The answer could not be generated. Try again."};
}

std::vector<PartLine> lines_to_send(const std::vector<store::NoteSegment> &segments,
                                    const NoteQuestion &question) {
  std::vector<PartLine> lines;
  // The check for an empty list guards `back()` in the next step: a catch-up can be asked for
  // before the first line is stored.
  const bool windowed = question.catch_up && !segments.empty();
  // Counted back from the end of the last line, not from the clock, so silence since then does not
  // shrink the window. With a last end of 1,000,000 ms and a window of 300,000 the cutoff is
  // 700,000: a line ending at 700,000 is left out, one ending at 700,001 is sent whole, even if it
  // began earlier. In a recording shorter than the window the cutoff is negative and all lines
  // stay.
  const std::int64_t cutoff = windowed ? segments.back().end_ms - question.window_ms : 0;
  for (const auto &segment : segments) {
    if (windowed && segment.end_ms <= cutoff) continue;
    lines.push_back(part_line(segment));
  }
  return lines;
}

} // namespace

Result<Answer> ask_about_note(const Finisher &finisher, std::int64_t note_id,
                              const std::optional<std::string> &question,
                              const std::optional<std::string> &facts) {
  // Comes before the note is looked up, so without a usable cloud call the user gets that error
  // even for a note that does not exist.
  TRY(call, cloud_call_context(*finisher.api));
  return ask_cloud_about_note({
      .catch_up = !question,
      .window_ms = kCatchUpWindowMs,
      .store = finisher.store.get(),
      .call = &call,
      .question = question ? *question : std::string(kCatchUpQuestion),
      .note_id = note_id,
      .facts = facts,
  });
}

Result<Answer> ask_cloud_about_note(const NoteQuestion &question) {
  // The lambda bounds the lock: it is released as soon as the note is loaded.
  TRY(loaded, [&] {
    auto locked = question.store->lock();
    return store::load_note(locked.db(), question.note_id);
  }());
  if (!loaded) return fail("No such note");
  const store::FullNote &note = *loaded;
  // A note without a stored mode counts as kept as heard.
  if (note.cleanup_mode.value_or("") != "cloud")
    return fail("This note is kept as heard, so it can't be asked about.");

  // `notes` points into `loaded`, which has to stay alive and unmoved until the body is written.
  AskBody body{.question = std::string(text::trim(question.question)),
               .lines = lines_to_send(note.segments, question),
               .notes = note.notes ? &*note.notes : nullptr,
               .todos = {},
               .facts = question.facts};
  // A catch-up sends an empty list of to-dos.
  if (!question.catch_up) {
    TRY(todos, [&] {
      auto locked = question.store->lock();
      return store::todos::load_open_cloud_todos(locked.db());
    }());
    body.todos = store::todos::todos_for_cloud(std::move(todos));
  }
  const std::string written = write_ask_body(body);
  // Measured on the finished JSON in bytes, so escapes and key names count. Exactly 262,144 bytes
  // still passes.
  if (written.size() > kMaxAskBodyBytes) return fail("This note is too long to ask about.");

  auto answer =
      post_and_read_reply<Answer>(*question.call, kAskPath, question.note_id, written, read_answer);
  if (!answer) return tl::unexpected(ask_failure(answer.error()));
  const auto sent = todo_record_ids(body.todos);
  // Drops ids the service names but was not sent, so the front end gets no reference to an unknown
  // to-do. After a catch-up nothing was sent, and the list always ends up empty.
  std::erase_if(answer->todos, [&](std::int64_t id) { return !sent.contains(id); });
  return std::move(*answer);
}

std::string answer_to_json(Answer answer) {
  std::string out = "{\"answer\":";
  out += store::compact_json(store::OrderedJson(std::move(answer.answer)));
  out += ",\"todos\":[";
  for (std::size_t i = 0; i < answer.todos.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(answer.todos[i]);
  }
  out += "]}";
  return out;
}

} // namespace tessaly::finishing
