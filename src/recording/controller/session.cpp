// Opening a recording session: the note's rows, the run's shared state and its workers.
#include "src/recording/controller/session.h"

#include "src/common/local_time.h"
#include "src/recording/controller/worker.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes.h"

#include <algorithm>
#include <limits>

namespace tessaly::recording {
namespace {

struct NoteStart {
  std::int64_t note_id = 0;
  std::int64_t offset_ms = 0;
  bool prepared = false;
  bool resumed = false;
};

// Takes one of three paths: a prepared note is started at offset 0, an existing note is continued
// after its last content, and without an id a new row is inserted.
Result<NoteStart> put_note_recording(db::Connection &db, const SessionInputs &in,
                                     engine::Engine engine) {
  NoteStart start;
  if (in.note_id) {
    start.note_id = *in.note_id;
    // A false result is no error: the note was not waiting as a prepared one, so it is resumed
    // below.
    TRY(started, store::start_prepared_note(db, *in.note_id, in.started_at));
    if (started) {
      start.prepared = true;
    } else {
      TRY(note, store::load_note(db, *in.note_id));
      if (!note) return fail("Query returned no rows");
      // The stored duration is in whole seconds and a line may end later, so the larger value
      // wins. A duration of 61 s with a last line ending at 61,400 ms gives 61,400, and new lines
      // cannot overlap old ones.
      std::int64_t offset = note->summary.duration_s * 1000;
      for (const auto &segment : note->segments)
        offset = std::max(offset, segment.end_ms);
      start.offset_ms = offset;
      TRY_VOID(store::update_note_status(db, *in.note_id, "recording"));
      // The marker has no length: it starts and ends at the offset where the new run begins.
      TRY_VOID(store::insert_segment(db, *in.note_id, "mic", offset, offset, kResumedLine, 1.0f));
      start.resumed = true;
    }
  } else {
    TRY(id, store::insert_note(db, format_local_time(in.started_at), in.started_at));
    start.note_id = id;
    if (in.quick_note) TRY_VOID(store::update_note_type(db, id, "memo"));
  }
  TRY_VOID(store::update_note_engine(db, start.note_id, engine::engine_name(engine)));
  return start;
}

} // namespace

RecordingSession::~RecordingSession() {
  join_session_workers(*this);
}

void join_session_workers(RecordingSession &session) {
  // Under the clock: the loopback thread may be pushing a last block into the system feed.
  for (auto &feed : session.feeds) {
    // Each sender is dropped under the lock, but the joins wait until the locks are released, so a
    // worker that needs the clock to finish can still get it.
    if (!feed) continue;
    std::lock_guard lock(feed->clock->lock);
    feed->queue = Sender<Block>{};
  }
  for (auto &worker : session.workers)
    if (worker.joinable()) worker.join();
  // An emptied list makes a second call harmless, as when the destructor follows an explicit join.
  session.workers.clear();
}

Result<std::unique_ptr<RecordingSession>> start_transcription_worker(SessionInputs in) {
  // Read now because in.model is moved into the transcriber further down.
  const engine::Engine engine = recognition::model_engine(*in.model);
  NoteStart start;
  {
    // One hold of the store's lock covers the row and the callback, so nobody else taking that
    // lock finds the note 'recording' before on_recording has had its id. The callback therefore
    // runs with the lock held.
    auto locked = in.store->lock();
    TRY(put, put_note_recording(locked.db(), in, engine));
    start = put;
    if (in.on_recording) in.on_recording(start.note_id);
  }

  auto session = std::make_unique<RecordingSession>();
  session->clock = std::make_shared<RecordingClock>(in.now);
  session->store = in.store;
  session->stats = std::make_shared<SharedStats>();
  session->save_failures = std::make_shared<std::atomic<std::uint32_t>>(0);
  session->transcribe_panics = std::make_shared<std::atomic<std::uint32_t>>(0);
  session->note_id = start.note_id;
  session->offset_ms = start.offset_ms;
  session->started_at_ms = in.started_at;
  session->memo = in.quick_note;
  session->resumed = start.resumed;
  session->prepared = start.prepared;
  session->engine = engine;
  for (auto &feed : session->feeds) {
    feed = std::make_shared<StreamFeed>();
    feed->clock = session->clock;
  }

  auto queue = std::make_shared<LiveLineQueue>();
  queue->insert = in.insert ? std::move(in.insert) : insert_into(in.store);
  queue->on_event = std::move(in.sink);
  queue->system_backlog = session->feeds[1]->queued;
  queue->clock = session->clock;
  queue->stats = session->stats;
  queue->save_failures = session->save_failures;
  queue->note_id = start.note_id;
  queue->offset_ms = start.offset_ms;
  // A quick note has no second stream to wait for, so that stream's mark starts as ended.
  queue->watermark = {0, in.quick_note ? kStreamEnded : 0};
  // Off only for a meeting on Parakeet.
  queue->silence_test = engine != engine::Engine::Parakeet || in.quick_note;
  queue->report = std::move(in.report);
  session->queue = queue;

  auto transcriber = std::make_shared<LiveTranscriber>();
  transcriber->options = std::move(in.options);
  transcriber->queue = queue;
  transcriber->model = std::move(in.model);
  transcriber->engine = engine;
  // This move empties slot 1, so the loop below starts no worker for stream 1 of a quick note.
  if (in.quick_note) transcriber->detector = std::move(in.detectors[1]);
  session->transcriber = transcriber;

  // Workers start last, once the queue and the transcriber they share are completely filled in.
  for (std::uint8_t stream = 0; stream < 2; ++stream) {
    auto &detector = in.detectors[stream];
    auto [sender, receiver] = make_channel<Block>();
    auto &feed = *session->feeds[stream];
    // The local sender dies with this pass of the loop, leaving the feed's copy as the one whose
    // removal in join_session_workers closes the channel.
    feed.queue = sender;
    if (!detector) continue; // the feed's blocks are dropped
    session->workers.emplace_back(transcription_worker,
                                  WorkerInputs{.queue = std::move(receiver),
                                               .detector = std::move(detector),
                                               .queued = feed.queued,
                                               .speech_heard = feed.speech_heard,
                                               .transcriber = transcriber,
                                               .panics = session->transcribe_panics,
                                               .stream = stream});
  }
  return session;
}

} // namespace tessaly::recording
