// The screen answer's two routes, the reading of the streamed lines and the storing of the
// finished answer. The stream is read through the HTTP client's sink: each piece is cut into
// lines as it arrives, so a "text" line reaches the page before the next one is written.
#include "src/knowledge/answers/screen_answer.h"

#include "src/cloud/metrics/metric_sink.h"
#include "src/common/log.h"
#include "src/common/strict_json.h"
#include "src/common/unicode_text.h"
#include "src/knowledge/answers/live.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/outputs.h"

#include <openssl/sha.h>

#include <array>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tessaly::knowledge::answers {
namespace {

// Asks the cloud service about a set of screenshots and stores its answer with the note.
// answer_from_screen writes one request body and tries stream_route; an empty result there, unlike
// an error, sends the same body through post_route. StreamLines cuts the received pieces into
// lines, gathers the text so far and keeps the end of the call, which stream_route reads once the
// transfer is over. Both routes turn the final JSON into a ScreenReply with the same strict
// reader. The store is locked for the note check and again for the insert, not while the service
// works.
constexpr Logger logger{"answers"};
using cloud::api::CloudCall;
using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A repeated "problem" or "formattedAnswer" makes a reply unreadable; other repeats do not.
bool is_reply_field(std::string_view name) {
  return name == "problem" || name == "formattedAnswer";
}

// The JSON reader's message without the input it quotes (which may be the answer itself).
std::string reader_message(const Error &error) {
  std::string_view message = error.message;
  if (auto quoted = message.find("; last read"); quoted != std::string_view::npos)
    message = message.substr(0, quoted);
  return std::string(message);
}

Result<std::string> reply_text(const Json &value, std::string_view field) {
  if (!value.is_string())
    return fail("invalid type: {}, expected a string for `{}`", value.type_name(), field);
  return value.get<std::string>();
}

Result<ScreenReply> read_reply_value(const Json &value) {
  // In the array form the position decides: the problem first, then the answer.
  if (value.is_array()) {
    if (value.size() != 2)
      return fail("invalid length {}, expected struct ScreenReply with 2 elements", value.size());
    TRY(problem, reply_text(value[0], "problem"));
    TRY(answer, reply_text(value[1], "formattedAnswer"));
    return ScreenReply{std::move(problem), std::move(answer)};
  }
  if (!value.is_object())
    return fail("invalid type: {}, expected struct ScreenReply", value.type_name());
  // A member that is present but null fails with the type error, not as missing; {"problem":"x"}
  // alone fails with "missing field `formattedAnswer`".
  auto field = [&](std::string_view name) -> Result<std::string> {
    auto found = value.find(name);
    if (found == value.end()) return fail("missing field `{}`", name);
    return reply_text(*found, name);
  };
  TRY(problem, field("problem"));
  TRY(answer, field("formattedAnswer"));
  return ScreenReply{std::move(problem), std::move(answer)};
}

Result<Json> parse_reply_json(std::string_view text) {
  auto parsed = parse_json_strict(text, is_reply_field);
  if (!parsed) return fail(reader_message(parsed.error()));
  return parsed;
}

// The lines of one streamed answer, fed piece by piece. Once `ended` is set the call is over:
// with the reply, or with the text the user is shown.
class StreamLines {
public:
  StreamLines(const ScreenProgress &progress, Clock::time_point started)
      : progress_(progress), started_(started) {}

  const std::optional<Result<ScreenReply>> &ended() const { return ended_; }

  // An error stops the transfer; the reason is then in `ended`.
  Status take(std::string_view piece) {
    // Asked before the piece is buffered, so a stopped run emits no more text.
    if (!still_current()) return stop();
    // Only the new bytes can hold the line feed of the line kept so far.
    const std::size_t kept = buffer_.size();
    // With 4 bytes `{"te` kept and the piece `xt":"a"}`, a line feed and `{"t` arriving, the
    // search starts at 4 and finds the feed at 12. The line is bytes 0 to 12, `from` becomes 13,
    // and `{"t` stays for the next piece.
    buffer_.append(piece);
    std::size_t from = 0;
    for (auto feed = buffer_.find('\n', kept); feed != std::string::npos;
         feed = buffer_.find('\n', from)) {
      // The line is a view into buffer_, so the buffer must stay unchanged until the loop is over;
      // the used part is erased in one go afterwards.
      line(std::string_view(buffer_).substr(from, feed + 1 - from));
      from = feed + 1;
      // ended_ is tested first, so an answer already complete is not replaced by a stop. Leaving
      // here skips the erase, which does no harm: ended_ is set, and finish() then reads no line.
      if (ended_ || !still_current()) return stop();
    }
    buffer_.erase(0, from);
    // Only the unfinished rest is measured, after the whole lines are gone, so a large piece made
    // of many lines passes.
    if (buffer_.size() > kMaxScreenStreamLine) {
      logger.warn("answers: screen stream line longer than {} bytes", kMaxScreenStreamLine);
      ended_ = fail(std::string(kScreenFailed));
      return stop();
    }
    return {};
  }

  // The body ended: a last line that lacks its line feed is still a line.
  void finish() {
    if (!ended_ && !buffer_.empty()) line(buffer_);
    buffer_.clear();
  }

private:
  bool still_current() {
    // Without a callback the run counts as current to the end.
    if (progress_.still_current && !progress_.still_current()) {
      ended_ = fail(std::string(kScreenStopped));
      return false;
    }
    return true;
  }
  // This text only ends the transfer. Each caller has set ended_ before, and stream_route looks
  // there first.
  Status stop() { return fail("screen stream: read no further"); }

  void emit() {
    if (progress_.on_text) progress_.on_text(text_);
  }

  // Lines that are not JSON objects are skipped. The first matching member decides, in the order
  // text, reset, done, error, and a "text" that is not a string falls through to the others. For
  // example, {"text":"a"} and then {"text":"b"} emit "a" and "ab".
  void line(std::string_view bytes) {
    auto parsed = parse_json(bytes);
    if (!parsed || !parsed->is_object()) return;
    const Json &value = *parsed;
    if (auto text = value.find("text"); text != value.end() && text->is_string()) {
      if (!first_text_ms_) first_text_ms_ = ms_since(started_);
      text_ += text->get_ref<const std::string &>();
      emit();
    } else if (auto reset = value.find("reset"); reset != value.end() && *reset == true) {
      // The empty text is emitted as well, so the listener learns that what it has so far no
      // longer counts. The time of the first text is kept.
      text_.clear();
      emit();
    } else if (value.contains("done")) {
      done(bytes);
    } else if (auto error = value.find("error"); error != value.end() && error->is_string()) {
      logger.warn("answers: screen analysis failed: {}", error->get_ref<const std::string &>());
      cloud::report_metric(cloud::metric::AppError{
          .kind = cloud::MetricStage::ScreenAnswer, .status = {}, .attempt = {}});
      // The service's own words go to the log only; the user gets the fixed text.
      ended_ = fail(std::string(kScreenFailed));
    }
  }

  // The line is read again strictly, so that a repeated member of the reply is refused.
  void done(std::string_view bytes) {
    // line() has already found "done" in these same bytes, so at() has a member to return.
    auto reply = parse_reply_json(bytes).and_then(
        [](const Json &line) { return read_reply_value(line.at("done")); });
    if (reply) {
      logger.info("answers: screen answer first text {} ms, done {} ms",
                  first_text_ms_ ? fmt::format("Some({})", *first_text_ms_) : std::string("None"),
                  ms_since(started_));
    }
    // A "done" line that cannot be read ends the call as well, with the reader's message as the
    // error, and the POST route is not tried.
    ended_ = std::move(reply);
  }

  // Held by reference: the ScreenProgress must outlive this object.
  const ScreenProgress &progress_;
  Clock::time_point started_;
  std::string buffer_;
  std::string text_;
  std::optional<long> first_text_ms_;
  // Empty while the stream goes on; afterwards it holds either the reply or the error.
  std::optional<Result<ScreenReply>> ended_;
};

// The stream route's end of the call, or nothing when the POST route is to serve instead.
std::optional<Result<ScreenReply>> stream_route(const CloudCall &call, std::string_view address,
                                                const std::string &body,
                                                const ScreenProgress &progress) {
  const auto started = Clock::now();
  auto request = cloud::api::api_post(call.api, address);
  if (!request) return fail(std::string(knowledge::kCloudDisabled));
  // The hash is taken over the same string that json_body gets, so the body must not be altered
  // between the two.
  request->bearer(call.token)
      .header(std::string(kContentSha256Header), sha256_hex(body))
      .time_limit(kScreenStreamTimeout)
      .json_body(body);

  // Stays empty until a response starts, which tells a failure before any response from a later
  // one.
  std::optional<long> status;
  StreamLines lines(progress, started);
  cloud::api::BodySink sink;
  sink.on_start = [&](long code) -> Status {
    // Noted before a refusal is returned, because the choice of route below depends on it.
    status = code;
    if (code != 200) return fail("screen stream: status {}", code);
    return {};
  };
  sink.on_chunk = [&](std::string_view piece) { return lines.take(piece); };
  // A Stop while no piece comes ends the wait too, not only at the next piece.
  sink.cancelled = [&] { return progress.still_current && !progress.still_current(); };
  auto sent = call.api.client.stream(*request, sink);

  // This comes before any look at `sent`: take() returns an error after a "done" line too, so a
  // complete answer can arrive together with a failed transfer.
  if (lines.ended()) return *lines.ended();
  // Reached when the run was stopped while no piece came, so that take() had no chance to set the
  // end itself.
  if (!sent && sent.error().cause == cloud::api::TransportCause::Cancelled)
    return fail(std::string(kScreenStopped));
  // No response began. A failed connection ends the call as offline; other failures, such as a
  // timeout before the status, leave the work to the POST route.
  if (!status && !sent) {
    if (sent.error().kind == cloud::api::TransportErrorKind::Connect)
      return fail(std::string(kScreenOffline));
    logger.warn("answers: screen stream unavailable ({}), using the POST route", sent.error().text);
    return std::nullopt;
  }
  // A transfer that succeeded without reporting a status counts as 0, which is not 200 and so
  // leads to the POST route.
  const long code = status.value_or(0);
  // These two are final, while a 503, for instance, goes on to the POST route.
  if (code == 400 || code == 401) {
    logger.warn("answers: screen stream refused: {}", cloud::api::status_text(code));
    return fail(std::string(kScreenFailed));
  }
  if (code != 200) {
    logger.warn("answers: screen stream unavailable ({}), using the POST route", code);
    return std::nullopt;
  }
  // The status was 200 from here on, so the POST route is no longer used, even if no answer came.
  // The unfinished last line is read only after a clean end, since a broken transfer may have cut
  // it anywhere.
  if (sent) {
    lines.finish();
    if (lines.ended()) return *lines.ended();
  } else {
    logger.warn("answers: screen stream broke: {}", sent.error().text);
  }
  logger.warn("answers: screen stream ended without an answer");
  return fail(std::string(kScreenFailed));
}

Result<ScreenReply> post_route(const CloudCall &call, std::int64_t note_id,
                               const std::string &body) {
  auto reply = cloud::api::post_and_read_reply<ScreenReply>(call, kScreenAnalyzePath, note_id, body,
                                                            read_screen_reply);
  if (reply) return std::move(*reply);
  // The first two kinds return their own text without a log line or metric; only the rest is
  // logged and reported.
  switch (reply.error().kind) {
  case cloud::api::CloudErrorKind::CloudOff: return fail(std::string(knowledge::kCloudDisabled));
  case cloud::api::CloudErrorKind::Offline: return fail(std::string(kScreenOffline));
  case cloud::api::CloudErrorKind::Other: break;
  }
  logger.warn("answers: screen analysis failed: {}", reply.error().text);
  cloud::report_metric(cloud::metric::AppError{
      .kind = cloud::MetricStage::ScreenAnswer, .status = {}, .attempt = {}});
  return fail(std::string(kScreenFailed));
}

} // namespace

void emit_screen_answer(DesktopHost &app, std::uint64_t run, std::string_view text) {
  (void)app.emit(kScreenAnswerEvent, Json{{"run", run}, {"text", text}});
}

std::string write_screen_body(const ScreenQuestion &question) {
  OrderedJson body = OrderedJson::object();
  body["screenshots"] = question.screenshots;
  // Missing facts are written as null, while blank instructions leave their member out altogether:
  // "  be brief " is sent as "be brief", and "  " adds nothing.
  body["facts"] = question.facts ? OrderedJson(*question.facts) : OrderedJson(nullptr);
  if (question.instructions) {
    if (auto trimmed = text::trim(*question.instructions); !trimmed.empty())
      body["instructions"] = std::string(trimmed);
  }
  return store::compact_json(body);
}

Result<ScreenReply> read_screen_reply(std::string_view text) {
  TRY(value, parse_reply_json(text));
  return read_reply_value(value);
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest.data());
  // Two digits for each byte with a leading zero, so 0x0a gives "0a" and the 32 bytes always give
  // 64 characters.
  return fmt::format("{:02x}", fmt::join(digest, ""));
}

Result<store::AnswerEntry> answer_from_screen(store::NotesStore &store,
                                              const cloud::api::CloudCall &call,
                                              std::string_view stream_address,
                                              const ScreenQuestion &question,
                                              const ScreenProgress &progress) {
  {
    // The inner block gives the lock back before the request. A missing note fails here, before
    // any screenshot is sent.
    auto locked = store.lock();
    TRY(note, store::load_note(locked.db(), question.note_id));
    if (!note) return fail("No such note");
  }
  const std::string body = write_screen_body(question);
  std::optional<Result<ScreenReply>> reply;
  if (!stream_address.empty()) reply = stream_route(call, stream_address, body, progress);
  // Still empty when no stream address was given or when the stream route stepped aside.
  if (!reply) reply = post_route(call, question.note_id, body);
  if (!*reply) return tl::unexpected(std::move(reply->error()));

  // Asked once more because the run may have been replaced after its reply was complete; the
  // answer is then not stored.
  if (progress.still_current && !progress.still_current()) return fail(std::string(kScreenStopped));
  // A problem "Two Sum" is stored as the question "Screen: Two Sum". The mode "screen" is not in
  // the AnswerMode table, so answer_mode_from_text gives nothing for it.
  store::AnswerEntry entry{.asked_ms = question.asked_ms,
                           .speaker = "You",
                           .question = fmt::format("Screen: {}", (*reply)->problem),
                           .answer = std::move((*reply)->formatted_answer),
                           .sources = {},
                           .mode = "screen"};
  auto locked = store.lock();
  TRY_VOID(store::insert_answer(locked.db(), question.note_id, entry));
  return entry;
}

} // namespace tessaly::knowledge::answers
