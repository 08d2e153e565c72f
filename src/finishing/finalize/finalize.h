// Finishing a note whose recording has ended: `run_finalize` gets a fresh access token, cleans
// what the mode asks for, has `generate_note_outputs` write the outputs (a local one for a
// transcript too thin to send), tells the front end and hands a finished note to the knowledge
// base. Every cloud failure becomes a note status and one sentence for the user:
//
//   Offline / CloudOff       -> "queued" (a note being converted: "ready")
//   session ended (401/403)  -> "failed", "Your session ended. ..."
//   any other service error  -> "failed", "Our servers had a problem. ..."
//
// A note whose request is out already is not sent a second time by another run (the queue, a
// command and the recovery task can reach the same note); that run ends with "The summary is
// already being written.", leaves the note's status to the run that is writing it and announces
// no failure. The store is locked for one store call at a time and never across a request. Runs
// block their thread: callers run them as runtime tasks.
#pragma once

#include "src/cloud/metrics/metric_sink.h"
#include "src/finishing/cleanup/accept.h"
#include "src/finishing/finalize/exchange.h"
#include "src/store/notes/notes_store.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::finishing {

enum class FinalizeMode : std::uint8_t { OutputsOnly = 0, CleanupFirst = 1, ForCommand = 2 };

inline constexpr std::string_view kNoSpeech =
    "No speech was captured, so there's nothing to summarize.";
inline constexpr std::string_view kServerProblem =
    "Our servers had a problem. Try again in a minute.";
inline constexpr std::string_view kCloudDisabled = "Cloud is disabled";
inline constexpr std::string_view kOfflineConverting =
    "No internet connection. Try again when you're connected.";
inline constexpr std::string_view kOfflineQueued =
    "No internet connection. The note will be processed when you're connected.";

// A transcript line the cloud cleaned during a run, as it was stored.
using cleanup::CleanedLine;

// What note finishing reaches of the application, registered once by the setup routine. A hook
// left empty does nothing: tests leave out what they do not exercise.
// The two flags of the queued notes' drains (queue.h): one per finisher, so every copy of the
// application's finisher drains in turns with the others.
struct DrainFlags {
  std::atomic<bool> draining{false};
  std::atomic<bool> drain_again{false};
};

// The notes whose finalize request is out now. A second run for one of them (the queue, a
// command and the recovery task may all reach the same note) stops before sending it again.
class NotesInFlight {
public:
  bool claim(std::int64_t id); // false when the note's request is out already
  void release(std::int64_t id);

private:
  std::mutex mutex_;
  std::set<std::int64_t> ids_;
};

struct Finisher {
  std::shared_ptr<store::NotesStore> store{};
  std::shared_ptr<cloud::api::Api> api{};
  std::function<void(std::string_view event, std::int64_t note_id)> emit;
  // An event about no single note, sent to every window with a null payload.
  std::function<void(std::string_view event)> announce;
  std::function<std::vector<std::string>()> dictionary_words;
  std::function<std::string()> language;
  std::function<void(std::int64_t note_id)> index_note;
  // Whether the recording controller is recording this note right now.
  std::function<bool(std::int64_t note_id)> is_recording;
  // Cleans the lines without clean text through the cloud and stores them; gives what it
  // stored.
  std::function<std::vector<CleanedLine>(const CloudCall &, std::int64_t note_id,
                                         const std::vector<std::string> &entries)>
      clean_lines;
  std::function<std::int64_t()> now_ms;
  // Metrics about one note name the engine that recorded it; without a sink they go to the
  // process-wide reporter.
  std::shared_ptr<cloud::MetricSink> metrics{};
  std::shared_ptr<DrainFlags> drains = std::make_shared<DrainFlags>();
  std::shared_ptr<NotesInFlight> in_flight = std::make_shared<NotesInFlight>();
};

// The finisher's clock (Unix milliseconds), the system's when none is set.
std::int64_t now_ms(const Finisher &finisher);

// What one run leaves for a caller that may have to undo it.
struct FinalizeRun {
  bool refused = false; // another run had the note's request out: no outputs, no status written
  std::vector<CleanedLine> cleaned{};
};

struct NoteInputs {
  std::int64_t note_id = 0;
  std::vector<std::string> entries{};
  std::string language{};
  bool skip_converting = false;
};

Status generate_note_outputs(const Finisher &finisher, const CloudCall &call,
                             const NoteInputs &inputs, FinalizeRun *run = nullptr);

Status run_finalize(const Finisher &finisher, std::int64_t note_id, FinalizeMode mode,
                    FinalizeRun *run = nullptr);

std::string handle_token_error(store::NotesStore &store, std::int64_t note_id,
                               const std::string &token_error);

struct FailedCheck {
  bool failed = false;
  bool announce = false;
};
FailedCheck check_note_failed(store::NotesStore &store, std::int64_t note_id, FinalizeMode mode);

Status set_note_status(store::NotesStore &store, std::int64_t note_id, std::string_view status);

// Finishes one note on the runtime, outputs only; a failure is logged as "notes: no final notes
// for recovered note {}: {}".
void spawn_note_finalize_task(std::shared_ptr<Finisher> finisher, std::int64_t note_id);

} // namespace tessaly::finishing
