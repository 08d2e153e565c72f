// The two SpeechModel implementations over the recognition back-ends, and the steps the Whisper
// implementation takes around its back-end call (language pick, vocabulary prompt, silence
// shortcut, clean-up of the result), kept as plain functions so they can be checked alone.
#pragma once

#include "src/recognition/onnx/parakeet.h"
#include "src/recognition/speech_model.h"
#include "src/recognition/whisper_cpp.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly::recognition {

// The fixed Mandarin prompt that steers Whisper towards simplified characters and punctuation.
inline constexpr std::string_view kMandarinPrompt =
    "\u4ee5\u4e0b\u662f\u666e\u901a\u8bdd\u7684\u5bf9\u8bdd\uff0c\u4f7f\u7528\u7b80\u4f53\u4e2d"
    "\u6587\u548c\u6807\u70b9\u7b26\u53f7\u3002";

using SttModel = std::variant<ParakeetModel, WhisperEngine>;

tl::expected<SttModel, engine::TranscribeError>
load_stt_model(engine::Engine engine, const std::filesystem::path &models_folder);

// The model file or folder of each engine inside the voice-models folder.
std::string_view model_file_name(engine::Engine engine);

// The requested language when the model accepts it, else "en".
std::string whisper_language(const std::optional<std::string> &requested,
                             std::span<const std::string_view> accepted);
// Every sample's magnitude below 0.001 (also true for no samples).
bool is_near_silent(std::span<const float> samples);
// Dictionary entries ("a->b" stands for b), trimmed and joined with ", ".
std::string vocabulary_text(std::span<const std::string> vocabulary);
// The Mandarin sentence for "zh", then the vocabulary text, joined with a blank; none if empty.
std::optional<std::string> initial_prompt(std::string_view language, std::string_view vocabulary);
// The parameters the Whisper model transcribes with: the language picked from `accepted`, the
// vocabulary prompt, and the default path's threshold and suppression; never translated.
WhisperParams whisper_params_for(const TranscribeOptions &options,
                                 std::span<const std::string_view> accepted);
// Removes the echoed Mandarin prompt from every segment and drops segments left without a
// letter or digit.
void drop_prompt_echo(std::vector<SpeechSegment> &segments);
// end = min(end, buffer length), then start = min(start, end).
void clamp_segment_times(std::vector<SpeechSegment> &segments, std::size_t sample_count);

std::vector<SpeechSegment> to_speech_segments(const Transcription &result);

} // namespace tessaly::recognition
