// One message at a time, strictly in order: a message that arrives while a request is out
// waits in the channel. The access token is asked for only when a batch is due, once for all the
// batches of one round.
#include "src/finishing/cleanup/live.h"

#include "src/cloud/perf/perf.h"
#include "src/common/log.h"
#include "src/common/thread_pool.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/finishing/cleanup/accept.h"

#include <algorithm>
#include <optional>
#include <set>

namespace tessaly::finishing::cleanup {
namespace {

constexpr Logger logger{"notes"};

// The pointer goes into `state.lines`, so it holds only until that vector grows or is replaced.
// Within `store_reply` neither happens. Null when no collected line has the id.
CleanupLine *find_line(LiveCleanup &state, std::int64_t id) {
  auto it = std::find_if(state.lines.begin(), state.lines.end(),
                         [&](const CleanupLine &line) { return line.id == id; });
  return it == state.lines.end() ? nullptr : &*it;
}

// Stores one tidied text over what the loop knows of the line. False when nothing was stored:
// the write failed, or the line is gone or was corrected by hand meanwhile (its stored text is
// then taken as the line's clean text, so it is neither sent again nor overwritten).
bool store_cleaned(store::NotesStore &store, CleanupLine &line, const std::string &text) {
  auto locked = store.lock();
  // `IS` and not `=`, because a line not yet cleaned has an empty `line.clean`, and in SQL a
  // comparison with NULL by `=` is never true: the first cleaning would match no row. The
  // condition also makes check and write one step, so a correction made while the request was out
  // leaves zero rows changed.
  auto saved =
      locked.db().execute("UPDATE segments SET clean_text = ?2 WHERE id = ?1 AND clean_text IS ?3",
                          line.id, text, line.clean);
  if (!saved) {
    logger.warn("notes cleanup: could not save a cleaned line: {}", saved.error().message);
    return false;
  }
  if (*saved > 0) {
    line.clean = text;
    return true;
  }
  // Three layers to unwrap: the query may fail, the row may be gone, and the column may be NULL.
  // `***kept` is reached only when all three hold a value; otherwise `line.clean` stays as it was.
  auto kept = locked.db().query_optional<std::optional<std::string>>(
      "SELECT clean_text FROM segments WHERE id = ?1", line.id);
  if (kept && *kept && **kept) line.clean = ***kept;
  logger.info("notes cleanup: line {} changed meanwhile, keeping it", line.id);
  return false;
}

void store_reply(LiveCleanup &state, const LiveCleanupServices &services,
                 const std::vector<CleanedLine> &reply) {
  const auto accepted = accept_cleaned_lines(state.lines, reply);
  // Read once per reply, so all lines of one reply get the same dictionary, and a word added later
  // counts from the next reply on.
  const auto entries =
      services.dictionary_words ? services.dictionary_words() : std::vector<std::string>{};
  for (const auto &pair : accepted) {
    CleanupLine *line = find_line(state, pair.id);
    if (!line) continue;
    // Applied after the acceptance checks, which therefore judge the text as the service sent it,
    // without the dictionary's replacements.
    const std::string text = engine::apply_dictionary(pair.text, entries);
    // No event goes out for a line that was not stored, so listeners are not shown a text the
    // database does not hold.
    if (!store_cleaned(*services.store, *line, text)) continue;
    if (!services.emit) continue;
    Json payload = Json::object();
    payload["note_id"] = state.note_id;
    payload["id"] = pair.id;
    payload["text"] = text;
    services.emit("segment_cleaned", payload);
  }
}

void finish_after_cleanup(const LiveCleanupServices &services, std::int64_t note_id) {
  // The functions and the id are captured by value, as the task runs on the pool and may outlast
  // the references passed in here.
  auto task = [write = services.write_notes, after = services.after_notes_written, note_id] {
    if (!write) return;
    if (auto written = write(note_id); !written) {
      logger.warn("notes: no final notes for this recording: {}", written.error().message);
      return;
    }
    if (after) after(note_id);
  };
  runtime_pool().spawn(std::move(task));
}

void tell_notes_due(const LiveCleanupServices &services, std::int64_t note_id) {
  if (services.notes_due) services.notes_due(note_id);
}

} // namespace

void apply_cleanup_message(LiveCleanup &state, CleanupMsg message) {
  std::visit(
      [&](auto &m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, cleanup_msg::Start>) {
          // Replaces the whole state, so lines still held for an earlier note go, and its flags
          // with them.
          state = LiveCleanup{.lines = {},
                              .note_id = m.note_id,
                              .local_only = m.local_only,
                              .finishing = false,
                              .notify_drained = false};
        } else if constexpr (std::is_same_v<M, cleanup_msg::Line>) {
          // The test for 0 matters on its own: without it a line carrying note id 0 would match
          // the idle state and be collected with no recording running.
          if (m.note_id != state.note_id || state.note_id == 0) return;
          state.lines.push_back({.stream = std::move(m.stream),
                                 .text = std::move(m.text),
                                 .clean = std::nullopt,
                                 .id = m.id,
                                 .start_ms = m.start_ms,
                                 .end_ms = m.end_ms,
                                 .attempts = 0});
        } else if constexpr (std::is_same_v<M, cleanup_msg::Finish>) {
          if (m.note_id != state.note_id || state.note_id == 0) return;
          state.finishing = true;
          // A local only recording is marked as finishing too, but never as waiting for its notes,
          // so `send_due_batches` returns for it without starting them.
          state.notify_drained = !state.local_only;
        } else {
          // What remains is Cancel. The note id goes back to 0, so lines of the cancelled note
          // that still arrive are ignored.
          if (m.note_id == state.note_id) state = LiveCleanup{};
        }
      },
      message);
}

void send_due_batches(LiveCleanup &state, const LiveCleanupServices &services) {
  // Empty means not asked yet in this round. A failed answer is kept as well, so a signed-out user
  // costs one token request per round, however many batches are due.
  std::optional<Result<finishing::CloudCall>> call;
  while (auto batch = take_live_batch(state.lines, state.local_only, state.finishing)) {
    std::set<std::int64_t> ids;
    for (const auto &item : batch->items)
      ids.insert(item.id);
    // Counted before anything can fail, which is what ends this loop: a batch that fails leaves
    // its lines without clean text, and they may be due again at once. At the end of a recording a
    // line whose requests both fail goes from 0 to 1 to 2 attempts and is then no longer taken.
    for (auto &line : state.lines)
      if (ids.contains(line.id)) ++line.attempts;
    if (!call)
      call = services.call_context ? services.call_context()
                                   : Result<finishing::CloudCall>(fail("no cloud"));
    if (!*call) {
      logger.warn("notes cleanup: not signed in, keeping raw lines");
      // Goes round again instead of returning: the lines use up their attempts, and a finishing
      // recording still reaches the start of its notes below.
      continue;
    }
    const auto sent_at = cloud::perf::Clock::now();
    auto reply = finishing::read_cleanup_reply(**call, state.note_id, *batch);
    cloud::perf::log_perf(
        "notes_cleanup_post",
        {{"lines", std::uint64_t{batch->items.size()}},
         {"post_ms", cloud::perf::Duration(cloud::perf::Clock::now() - sent_at)}});
    if (!reply) {
      logger.warn("notes cleanup: request failed, keeping raw lines: {}",
                  cloud::api::debug_string(reply.error()));
      continue;
    }
    logger.info("notes cleanup: {} lines sent, {} back", batch->items.size(), reply->size());
    store_reply(state, services, *reply);
  }
  if (!state.notify_drained) return;
  // Cleared before the notes are started, so a later message for the same note cannot start them a
  // second time.
  state.notify_drained = false;
  cloud::perf::log_perf_since_stop("notes_cleanup_drained");
  finish_after_cleanup(services, state.note_id);
}

void run_live_cleanup(const LiveCleanupServices &services, Receiver<CleanupMsg> receiver) {
  LiveCleanup state;
  while (auto message = receiver.recv()) {
    // Inside the loop, so an exception costs one message. If it left the thread's function, the
    // whole process would be terminated.
    try {
      // A note whose end arrives after the next recording started lost its collected lines to
      // that start; its notes are still written, from the lines as they are stored.
      if (const auto *finish = std::get_if<cleanup_msg::Finish>(&*message);
          finish && finish->note_id != state.note_id && finish->note_id != 0) {
        tell_notes_due(services, finish->note_id);
        finish_after_cleanup(services, finish->note_id);
        // Skips the rest, so the recording running now keeps its lines and flags.
        continue;
      }
      // Read before the message is moved away in the next step.
      const bool finish = std::holds_alternative<cleanup_msg::Finish>(*message);
      apply_cleanup_message(state, std::move(*message));
      if (finish && state.notify_drained) tell_notes_due(services, state.note_id);
      if (finish && state.finishing && state.local_only && services.heard_note_ended)
        services.heard_note_ended(state.note_id);
      send_due_batches(state, services);
    } catch (const std::exception &e) {
      logger.error("notes: handling a message panicked, going on: {}", e.what());
    }
  }
}

// The caller must join or detach the returned thread before it is destroyed. A join returns only
// after all copies of the sender are gone, so drop those first; otherwise it waits forever.
StartedCleanup start_live_cleanup(LiveCleanupServices services) {
  auto [tx, rx] = make_channel<CleanupMsg>();
  std::thread thread([services = std::move(services), rx = std::move(rx)]() mutable {
    run_live_cleanup(services, std::move(rx));
  });
  return {CleanupTx{std::move(tx)}, std::move(thread)};
}

} // namespace tessaly::finishing::cleanup
