// Our side of finishing a one-hour meeting (1,800 lines on a real notes.db file): reading the
// note and writing its finalize body, reading and saving the service's reply, the whole run
// against a loopback service with the service's own time taken out, cleaning the hour's lines
// before writing, and the personal dictionary over the outputs.
#include "src/finishing/cleanup/accept.h"
#include "src/finishing/finalize/finalize.h"
#include "src/finishing/finalize/note_edits.h"
#include "src/finishing/finalize/parts.h"
#include "src/finishing/finalize/title.h"
#include "src/store/notes/answers.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/save_outputs.h"
#include "src/store/notes/schema.h"
#include "src/store/todos/todo_store.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>

namespace {

using namespace tessaly;
using tessaly::finishing::Generated;

constexpr int kLines = 1'800; // one line every two seconds for an hour

// Builds by hand the JSON the service would answer, as one string, so the benchmarks can feed the
// same reply to the parser or to the loopback server. The separator is empty for the first item
// and a comma after it, which keeps the arrays valid without a trailing comma.
std::string reply_body() {
  std::string summary, actions;
  for (int i = 0; i < 12; ++i) {
    summary +=
        fmt::format("{}\"Point {} of the meeting, with some detail about it\"", i ? "," : "", i);
    // Each action points at a moment in the meeting: item 0 at 0 ms, item 11 at 660,000 ms, all
    // inside the hour.
    actions += fmt::format(
        "{}{{\"text\":\"Follow up on item {}\",\"owner\":\"Dana\",\"due\":null,\"at_ms\":{}}}",
        i ? "," : "", i, i * 60'000);
  }
  // Doubled braces come out as single ones. The positional {0} is used twice, so the decisions
  // repeat the twelve summary points and the reply holds 24 such texts and 12 actions.
  return fmt::format(R"({{"title":"Quarterly launch review","type":"meeting","summary":[{0}],)"
                     R"("decisions":[{0}],"action_items":[{1}],"open_questions":[],)"
                     R"("highlights":[],"model":"writer"}})",
                     summary, actions);
}

// A stored, ended meeting for the benchmarks to work on. The database file lives in `dir`, so
// `dir` has to stay declared before `store`: members are destroyed in reverse order, and the store
// reference is then dropped before the folder object.
struct MeetingFile {
  testing::TempDir dir;
  std::shared_ptr<tessaly::store::NotesStore> store;
  std::int64_t note = 0;

  MeetingFile() {
    auto db = tessaly::store::open_notes_db((dir / "notes.db").string());
    store = std::make_shared<tessaly::store::NotesStore>(std::move(*db));
    // Held until the constructor returns; `c` refers into it and is good only that long.
    auto locked = store->lock();
    auto &c = locked.db();
    // The start in milliseconds. The end given below is 3,600,000 ms later, which matches 1,800
    // lines at 2,000 ms each.
    note = *tessaly::store::insert_note(c, "", 1'700'000'000'000);
    (void)tessaly::store::update_note_cleanup_mode(c, note, "cloud");
    (void)c.exec("BEGIN");
    for (int i = 0; i < kLines; ++i)
      (void)tessaly::store::insert_segment(
          c, note, i % 3 ? "system" : "mic", i * 2'000, i * 2'000 + 1'900,
          fmt::format("line {} where we keep talking about the launch and what comes next", i),
          0.9f);
    (void)c.exec("COMMIT");
    (void)tessaly::store::mark_note_ended(c, note, 1'700'003'600'000, 3'600'000);
  }
};

void BM_PrepareFinalizeRequest(benchmark::State &state) {
  MeetingFile meeting;
  std::size_t bytes = 0;
  for (auto _ : state) {
    tessaly::finishing::NoteRequest request{.language = "en", .note_id = meeting.note};
    {
      // The lock covers just the reads; splitting and writing the parts work on the request's own
      // data after it is released.
      auto locked = meeting.store->lock();
      auto note = tessaly::store::load_note(locked.db(), meeting.note);
      request.lines = std::move((**note).segments);
      request.bookmarks = *tessaly::store::load_bookmarks(locked.db(), meeting.note);
      request.todos = tessaly::store::todos::todos_for_cloud(
          *tessaly::store::todos::load_open_todos_of_people(locked.db(), meeting.note));
    }
    auto parts = tessaly::finishing::split_into_parts(request.lines, request.bookmarks,
                                                      tessaly::finishing::kPartMs);
    for (auto &part : parts) {
      // The split is given only lines and bookmarks, so the language is set on each part before it
      // is written.
      part.language = request.language;
      bytes += tessaly::finishing::write_finalize_part(part).size();
    }
  }
  // Using the total keeps the compiler from dropping the writing as work without a result.
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_PrepareFinalizeRequest)->Unit(benchmark::kMillisecond);

// The note's lines are loaded once, outside the timed loop, as they serve only the choice of
// title. Each pass then parses the reply, picks the title and saves over the same note.
void BM_SaveFinalizeReply(benchmark::State &state) {
  MeetingFile meeting;
  const std::string body = reply_body();
  std::vector<tessaly::store::NoteSegment> lines;
  {
    // The scope ends this lock before the loop takes its own.
    auto locked = meeting.store->lock();
    lines = (**tessaly::store::load_note(locked.db(), meeting.note)).segments;
  }
  for (auto _ : state) {
    // Parsed afresh in each pass, so the title chosen in one pass is not the input of the next.
    auto generated = tessaly::finishing::read_generated(body);
    generated->output.title =
        tessaly::finishing::choose_note_title(generated->output.title, lines, "1 Jan, 00:00");
    auto locked = meeting.store->lock();
    benchmark::DoNotOptimize(tessaly::store::save_note_output(
        locked.db(), meeting.note, generated->output, generated->model, 1));
  }
}
BENCHMARK(BM_SaveFinalizeReply)->Unit(benchmark::kMillisecond);

// The whole run; the time the service's handler spends is taken out of each iteration.
void BM_FinalizeRunWithoutServiceTime(benchmark::State &state) {
  MeetingFile meeting;
  testing::TestHttpServer cloud;
  const std::string body = reply_body();
  // Atomic because the handler that adds to it may run on another thread than the loop that resets
  // and reads it.
  std::atomic<std::int64_t> service_ns = 0;
  cloud.handle("POST", "/v1/notes/finalize", [&](const testing::RecordedRequest &) {
    const auto started = std::chrono::steady_clock::now();
    testing::ScriptedReply reply;
    reply.body = body;
    // Adds up, so a run that sends several requests has all their handler time counted. Only the
    // making of the reply is measured here; the HTTP exchange itself stays in our figure.
    service_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
    return reply;
  });
  auto api = std::make_shared<tessaly::cloud::api::Api>(
      *tessaly::cloud::api::new_api_at(cloud.base_url(), ""));
  tessaly::cloud::api::set_cloud_enabled(*api, true);
  // Answers at once with a fixed token, so obtaining one adds next to nothing to the run.
  api->access_token = [] {
    return Result<std::string, tessaly::cloud::api::TokenUnavailable>("t");
  };
  tessaly::finishing::Finisher finisher;
  finisher.store = meeting.store;
  finisher.api = api;
  for (auto _ : state) {
    service_ns = 0;
    const auto started = std::chrono::steady_clock::now();
    auto done = tessaly::finishing::run_finalize(finisher, meeting.note,
                                                 tessaly::finishing::FinalizeMode::OutputsOnly);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (!done) state.SkipWithError(done.error().message.c_str());
    // Seconds less nanoseconds turned into seconds: 0.050 s elapsed with 2,000,000 ns in the
    // handler is reported as 0.048 s.
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count() -
                           static_cast<double>(service_ns.load()) / 1e9);
    // Drops the recorded requests after the time is taken, so they do not pile up over the
    // iterations.
    cloud.clear_requests();
  }
}
BENCHMARK(BM_FinalizeRunWithoutServiceTime)->UseManualTime()->Unit(benchmark::kMillisecond);

// Cleaning a whole hour never tidied: planning its batches and checking a reply that tidies
// every line (capitalised, full stop added), without the service.
void BM_PlanAndAcceptCleanup(benchmark::State &state) {
  std::vector<tessaly::finishing::cleanup::CleanupLine> lines;
  std::vector<tessaly::finishing::cleanup::CleanedLine> reply;
  // Entry i of both vectors has id i. The loop below relies on this when it uses ids as positions,
  // so the two must be filled together and in order.
  for (int i = 0; i < kLines; ++i) {
    auto heard =
        fmt::format("line {} where we keep talking about the launch and what comes next", i);
    reply.push_back({i, "Line" + heard.substr(4) + "."});
    lines.push_back({.stream = i % 3 ? "system" : "mic",
                     .text = std::move(heard),
                     .clean = {},
                     .id = i,
                     .start_ms = i * 2'000,
                     .end_ms = i * 2'000 + 1'900,
                     .attempts = 0});
  }
  std::size_t accepted = 0;
  for (auto _ : state) {
    for (const auto &batch : tessaly::finishing::cleanup::plan_cleanup_batches(lines)) {
      // Copies the batch's range by id, both ends included: first id 0 and last id 39 give 40
      // lines. This needs a batch that is not empty and whose items are in ascending order.
      std::vector<tessaly::finishing::cleanup::CleanupLine> sent(
          lines.begin() + batch.items.front().id, lines.begin() + batch.items.back().id + 1);
      std::vector<tessaly::finishing::cleanup::CleanedLine> answer(
          reply.begin() + batch.items.front().id, reply.begin() + batch.items.back().id + 1);
      accepted += tessaly::finishing::cleanup::accept_cleaned_lines(sent, answer).size();
    }
  }
  benchmark::DoNotOptimize(accepted);
}
BENCHMARK(BM_PlanAndAcceptCleanup)->Unit(benchmark::kMillisecond);

// The personal dictionary (60 entries) over the outputs of a one-hour meeting's reply.
void BM_DictionaryOnOutputs(benchmark::State &state) {
  // Half the entries map a phrase to a spelling ("term number 3 -> Term3") and half are a lone
  // word ("Product3"). Neither form occurs in the reply's texts, so the figure is mostly the cost
  // of looking.
  std::vector<std::string> entries;
  for (int i = 0; i < 30; ++i) {
    entries.push_back(fmt::format("term number {} -> Term{}", i, i));
    entries.push_back(fmt::format("Product{}", i));
  }
  const auto generated = tessaly::finishing::read_generated(reply_body());
  for (auto _ : state) {
    // The dictionary changes the output in place, so each pass starts from a fresh copy; the
    // copying is part of the measured time.
    auto output = generated->output;
    tessaly::finishing::apply_dictionary_to_output(output, entries);
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_DictionaryOnOutputs)->Unit(benchmark::kMicrosecond);

} // namespace
