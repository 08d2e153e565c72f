// Answers about the screen: the screenshots the front end took go to the cloud service, which
// names the problem shown and writes an answer. The stream route posts to the screen-stream
// address and reads the answer line by line as it is written, so the page can show it growing;
// the POST route ("/v1/screen/analyze") reads one reply and serves when no stream address is
// built in, or when the stream is unavailable before any line was read. The finished answer is
// stored with the note's other answers.
//
// Only the newest screen answer counts: each call carries the front end's run number, the
// latest is held in the application's `ScreenRun`, and a run that is no longer the latest
// (a newer answer was started, or the user pressed Stop) ends with "SCREEN_STOPPED" at its
// next check. Nothing here logs the token, the screenshots, the question or the answer.
#pragma once

#include "src/cloud/api/cloud_call.h"
#include "src/common/desktop_host.h"
#include "src/common/result.h"
#include "src/store/notes/answers.h"
#include "src/store/notes/notes_store.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::knowledge::answers {

inline constexpr std::string_view kScreenAnswerEvent = "screen-answer";
inline constexpr std::string_view kScreenAnalyzePath = "/v1/screen/analyze";
inline constexpr std::string_view kScreenStopped = "SCREEN_STOPPED";
inline constexpr std::string_view kScreenFailed = "The screen could not be analyzed. Try again.";
inline constexpr std::string_view kScreenOffline =
    "No internet connection, so the screen wasn't analyzed.";
inline constexpr std::string_view kContentSha256Header = "x-amz-content-sha256";
// The whole streamed exchange, the reading of the body included.
inline constexpr std::chrono::seconds kScreenStreamTimeout{90};
// The longest stream line kept while its line feed has not come: far above any answer the
// service writes, so only a broken or hostile stream reaches it.
inline constexpr std::size_t kMaxScreenStreamLine = 1 << 20;

// The run number of the newest screen answer; 0 at start and after a cancel. An application
// state, registered by the setup routine.
struct ScreenRun {
  std::atomic<std::uint64_t> current{0};
  bool is_current(std::uint64_t run) const { return current.load() == run; }
};
// Emits "screen-answer" {"run", "text"} to every window; a failure to emit is dropped.
void emit_screen_answer(DesktopHost &app, std::uint64_t run, std::string_view text);

struct ScreenQuestion {
  std::vector<std::string> screenshots{}; // Base64 JPEG texts, sent as they are
  std::int64_t note_id = 0;
  std::int64_t asked_ms = 0;
  std::optional<std::string> facts{};
  std::optional<std::string> instructions{};
};

// The finished answer: the problem the service found (the stored question) and its answer.
struct ScreenReply {
  std::string problem{};
  std::string formatted_answer{};
  bool operator==(const ScreenReply &) const = default;
};

// {"screenshots", "facts", "instructions"} compact, "instructions" only when not blank.
std::string write_screen_body(const ScreenQuestion &question);
// An object with the text members "problem" and "formattedAnswer" (others ignored, neither
// repeated), or the two texts as a two-element array. The error texts name no content.
Result<ScreenReply> read_screen_reply(std::string_view text);
// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

struct ScreenProgress {
  std::function<void(std::string_view text)> on_text; // the whole answer text so far
  std::function<bool()> still_current;
};

// Checks the note, asks the service by the stream route (when `stream_address` is not empty)
// or the POST route, and stores the finished answer. The error is the text the user is shown,
// "SCREEN_STOPPED" when the run stopped being current.
Result<store::AnswerEntry> answer_from_screen(store::NotesStore &store,
                                              const cloud::api::CloudCall &call,
                                              std::string_view stream_address,
                                              const ScreenQuestion &question,
                                              const ScreenProgress &progress);

} // namespace tessaly::knowledge::answers
