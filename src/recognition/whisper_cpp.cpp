// whisper.cpp behind our error type. The path is checked before whisper.cpp sees it, so a
// missing file never reaches the loader; whisper.cpp's own log lines are routed into ours.
// Empty input is refused here: a reused state still holds the previous call's audio, and
// whisper.cpp would decode that again. whisper.cpp is C++ inside and can throw (a vocabulary
// lookup, an allocation); nothing it throws leaves this module.
#include "src/recognition/whisper_cpp.h"
#include "src/recognition/whisper_cpp/full_params.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/recognition/whisper_cpp/backends.h"
#include "src/recognition/whisper_cpp/gpu.h"

#include <whisper.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <system_error>
#include <vector>

namespace tessaly::recognition {
namespace {

// Loads a whisper.cpp model into a context with one decoding state and turns blocks of samples
// into text with timed segments. load_whisper checks the path, routes the logs, loads ggml's
// back-ends and picks a device before it creates the context and then the state;
// whisper_transcribe decodes with that engine and reads the segments back out of the same state.
// Two process-wide atomics hold the settings for default loads, and a thread-local pointer lets
// the log callback hand load-time messages back to load_whisper.
constexpr Logger logger{"sonvelle::whisper_cpp"};

// Atomic, so a setter may run on one thread while load_whisper_default reads on another. A change
// reaches later loads only: an engine keeps the context it was created with.
std::atomic<std::uint8_t> g_accelerator{0};
std::atomic<std::int32_t> g_gpu_device{-1};

// Only this value turns the GPU off; every other byte, the initial 0 included, leaves it on.
constexpr std::uint8_t kAcceleratorCpu = 1;
constexpr int kBeamSize = 3;

// The warnings and errors whisper.cpp logs on this thread while a model loads: its loader says
// why a file failed only in its log, and accepts a file with no weights at all (one cut short)
// with nothing but a warning.
thread_local std::vector<std::string> *t_load_problems = nullptr;

// Collects this thread's lines for as long as the object lives. The thread-local points at this
// object's own vector, hence no copying. The destructor sets the pointer to null and does not
// restore an earlier one, so two of these must not overlap on one thread.
struct LoadProblems {
  std::vector<std::string> lines;
  LoadProblems() { t_load_problems = &lines; }
  ~LoadProblems() { t_load_problems = nullptr; }
  LoadProblems(const LoadProblems &) = delete;
  LoadProblems &operator=(const LoadProblems &) = delete;

  // Recognises the case by the wording of whisper.cpp's warning, so this text must stay in step
  // with the library's.
  bool no_weights() const {
    return std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
      return line.find("no tensors loaded") != std::string::npos;
    });
  }
  // The last line is the one logged closest to the failure; the fixed text covers a load that
  // failed without logging.
  std::string reason() const { return lines.empty() ? "unreadable model file" : lines.back(); }
};

// Runs on whichever thread logs. Trailing line breaks are cut, so "abc\r\n" is logged as "abc",
// and a text of nothing but line breaks is dropped.
void forward_whisper_log(ggml_log_level level, const char *text, void *) {
  if (text == nullptr) return;
  std::string_view line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.empty()) return;
  // The stored line is a std::string copy, as the view points into a buffer that belongs to the
  // caller.
  if (t_load_problems && (level == GGML_LOG_LEVEL_ERROR || level == GGML_LOG_LEVEL_WARN))
    t_load_problems->emplace_back(line);
  switch (level) {
  case GGML_LOG_LEVEL_ERROR: logger.error("whisper: {}", line); break;
  case GGML_LOG_LEVEL_WARN: logger.warn("whisper: {}", line); break;
  default: logger.debug("whisper: {}", line); break;
  }
}

// Returns a view into its argument, which must outlive it. For " hi \n" the first kept index is 1
// and the last is 2, so the length is 2 - 1 + 1 = 2.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  // Text of white space alone ends here; otherwise npos would go into substr as a start position.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

} // namespace

// Fields not assigned here keep whisper.cpp's defaults for beam search.
whisper_full_params whisper_full_params_for(const WhisperParams &params) {
  whisper_full_params full = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  full.beam_search.beam_size = kBeamSize;
  full.beam_search.patience = -1.0f;
  // Null has to be assigned for an absent language: whisper.cpp's default is "en", which would
  // skip detection.
  full.language = params.language ? params.language->c_str() : nullptr;
  full.translate = params.translate;
  full.print_special = params.print_special;
  full.print_progress = params.print_progress;
  full.print_realtime = params.print_realtime;
  full.print_timestamps = params.print_timestamps;
  full.suppress_blank = params.suppress_blank;
  full.suppress_nst = params.suppress_non_speech;
  full.no_speech_thold = params.no_speech_threshold;
  // Zero or a negative count keeps the thread count whisper.cpp chose.
  if (params.threads > 0) full.n_threads = params.threads;
  if (params.initial_prompt) full.initial_prompt = params.initial_prompt->c_str();
  return full;
}

void route_whisper_log() {
  static std::once_flag once;
  // Threads that arrive during the first call wait until the callback is installed.
  std::call_once(once, [] { whisper_log_set(forward_whisper_log, nullptr); });
}

void WhisperContextFree::operator()(whisper_context *context) const {
  whisper_free(context);
}
void WhisperStateFree::operator()(whisper_state *state) const {
  whisper_free_state(state);
}

void set_whisper_accelerator(std::uint8_t accelerator) {
  g_accelerator = accelerator;
}
void set_whisper_gpu_device(std::int32_t device) {
  g_gpu_device = device;
}

tl::expected<WhisperEngine, engine::TranscribeError>
load_whisper(const std::filesystem::path &path, const WhisperLoadOptions &options) {
  std::error_code error;
  // Any other status error, such as a parent folder that may not be searched, is reported as a
  // missing model too.
  const auto status = std::filesystem::status(path, error);
  if (error || status.type() == std::filesystem::file_type::not_found)
    return tl::unexpected(engine::TranscribeError::model_not_found(path));

  // Comes before the back-ends load so that ggml's lines about its modules reach our log, and
  // before the model loads because LoadProblems is filled only through this callback.
  route_whisper_log();
  // The outcome is kept for the process, so after one failure every later load stops here as well.
  if (const Status backends = load_ggml_backends(); !backends)
    return tl::unexpected(engine::TranscribeError::inference(backends.error().message));
  // Stays 0 with the GPU off, whatever options.gpu_device says.
  std::int32_t device = 0;
  if (options.use_gpu && options.gpu_device == -1) {
    device = select_gpu_device();
  } else if (options.use_gpu) {
    device = options.gpu_device;
    logger.info("Using user-selected GPU device {}", device);
  }

  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = options.use_gpu;
  context_params.flash_attn = options.flash_attn;
  context_params.gpu_device = device;
  context_params.dtw_token_timestamps = false;

  const std::string utf8_path = path.string();
  WhisperEngine engine;
  // Must exist before the loader runs, and on the same thread, or reason() and no_weights() would
  // have nothing to look at.
  LoadProblems problems;
  try {
    // The variant without a state is used because the engine owns its state separately; the plain
    // one would create a second state inside the context.
    engine.context.reset(
        whisper_init_from_file_with_params_no_state(utf8_path.c_str(), context_params));
  } catch (const std::exception &e) {
    return tl::unexpected(engine::TranscribeError::inference(
        fmt::format("whisper.cpp could not load the model {}: {}", utf8_path, e.what())));
  }
  if (!engine.context)
    return tl::unexpected(engine::TranscribeError::inference(
        fmt::format("whisper.cpp could not load the model {}: {}", utf8_path, problems.reason())));
  if (problems.no_weights())
    return tl::unexpected(engine::TranscribeError::inference(
        fmt::format("the model file {} holds no weights (cut short?)", utf8_path)));
  engine.multilingual = whisper_is_multilingual(engine.context.get()) != 0;
  try {
    // The state is built from the context, so it comes second. On failure the engine's destructor
    // frees the context.
    engine.state.reset(whisper_init_state(engine.context.get()));
  } catch (const std::exception &e) {
    return tl::unexpected(engine::TranscribeError::inference(
        fmt::format("whisper.cpp could not create a decoding state: {}", e.what())));
  }
  if (!engine.state)
    return tl::unexpected(
        engine::TranscribeError::inference("whisper.cpp could not create a decoding state"));
  return engine;
}

tl::expected<WhisperEngine, engine::TranscribeError>
load_whisper_default(const std::filesystem::path &path) {
  // With the initial settings, accelerator 0 and device -1, this asks for a GPU chosen
  // automatically. With accelerator 1 the device setting has no effect.
  return load_whisper(path, {.gpu_device = g_gpu_device.load(),
                             .use_gpu = g_accelerator.load() != kAcceleratorCpu,
                             .flash_attn = true});
}

// Needs an engine from a successful load, with both context and state set. The segments live in
// the state until the next decode, so everything is copied into the result before returning.
tl::expected<Transcription, engine::TranscribeError>
whisper_transcribe(WhisperEngine &engine, std::span<const float> samples,
                   const WhisperParams &params) {
  if (samples.empty())
    return tl::unexpected(engine::TranscribeError::inference("no samples to transcribe"));
  // whisper.cpp takes the count as an int, so a larger size would not survive the cast below. At
  // 16 kHz the limit is about 37 hours.
  if (samples.size() > static_cast<std::size_t>(INT_MAX))
    return tl::unexpected(
        engine::TranscribeError::inference("too many samples for one transcription"));

  // whisper.cpp would decode an unknown code with a wrong task prompt instead of failing;
  // "" and "auto" are its own words for detection.
  if (params.language && !params.language->empty() && *params.language != "auto" &&
      whisper_lang_id(params.language->c_str()) < 0)
    return tl::unexpected(
        engine::TranscribeError::inference(fmt::format("unknown language {}", *params.language)));

  int status = 0;
  try {
    // The parameters hold pointers into params, which the caller keeps alive for the whole call.
    status = whisper_full_with_state(engine.context.get(), engine.state.get(),
                                     whisper_full_params_for(params), samples.data(),
                                     static_cast<int>(samples.size()));
  } catch (const std::exception &e) {
    return tl::unexpected(engine::TranscribeError::inference(
        fmt::format("whisper.cpp transcription failed: {}", e.what())));
  }
  if (status != 0)
    return tl::unexpected(engine::TranscribeError::inference(
        fmt::format("whisper.cpp transcription failed ({})", status)));

  Transcription result;
  std::string text;
  const int count = whisper_full_n_segments_from_state(engine.state.get());
  for (int i = 0; i < count; ++i) {
    const char *segment = whisper_full_get_segment_text_from_state(engine.state.get(), i);
    if (segment == nullptr)
      return tl::unexpected(
          engine::TranscribeError::inference(fmt::format("segment {} out of bounds", i)));
    // Copied because the pointer refers to text owned by the state.
    std::string segment_text(segment);
    if (!text::is_valid_utf8(segment_text))
      return tl::unexpected(
          engine::TranscribeError::inference(fmt::format("segment {} text is not valid UTF-8", i)));
    // whisper.cpp counts time in hundredths of a second, so a t0 of 150 becomes a start of 1.5.
    const auto t0 = whisper_full_get_segment_t0_from_state(engine.state.get(), i);
    const auto t1 = whisper_full_get_segment_t1_from_state(engine.state.get(), i);
    // Must come before segment_text is moved from below. No separator is added, since the segments
    // carry their own spaces: " Hello" and " world" join to " Hello world".
    text += segment_text;
    result.segments.push_back({
        .start = static_cast<float>(t0) / 100.0f,
        .end = static_cast<float>(t1) / 100.0f,
        .text = std::move(segment_text),
        .no_speech = whisper_full_get_segment_no_speech_prob_from_state(engine.state.get(), i),
    });
  }
  // Only the joined text is trimmed; each segment keeps its text as decoded.
  result.text = std::string(trim(text));
  return result;
}

tl::expected<Transcription, engine::TranscribeError>
whisper_transcribe_with(WhisperEngine &engine, std::span<const float> samples,
                        const WhisperParams &params) {
  return whisper_transcribe(engine, samples, params);
}

WhisperParams whisper_default_params(std::optional<std::string> language, bool translate) {
  // Every field is given, so the struct's own defaults, such as the threshold of 0.6, play no
  // part. Zero threads leaves the count to whisper.cpp.
  return {.language = std::move(language),
          .initial_prompt = std::nullopt,
          .no_speech_threshold = 0.2f,
          .threads = 0,
          .translate = translate,
          .print_special = false,
          .print_progress = false,
          .print_realtime = false,
          .print_timestamps = false,
          .suppress_blank = true,
          .suppress_non_speech = true};
}

tl::expected<Transcription, engine::TranscribeError>
whisper_transcribe_default(WhisperEngine &engine, std::span<const float> samples,
                           std::optional<std::string> language, bool translate) {
  // The temporary parameters live until the full expression ends, so the pointers taken from them
  // stay valid throughout the decode.
  return whisper_transcribe(engine, samples,
                            whisper_default_params(std::move(language), translate));
}

} // namespace tessaly::recognition
