// The one error of the recognition layer. Its text form is what callers log and show the user:
// "model not found: {path}", "inference error: {}", "audio error: {}", "config error: {}", or
// the wrapped file-system or library error's own text.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tessaly::engine {

enum class TranscribeErrorKind { ModelNotFound, Inference, Audio, Config, Io, Other };

struct TranscribeError {
  TranscribeErrorKind kind = TranscribeErrorKind::Other;
  // The path for ModelNotFound (as UTF-8, invalid bytes replaced), the message otherwise.
  std::string detail;

  static TranscribeError model_not_found(const std::filesystem::path &path);
  static TranscribeError inference(std::string message) {
    return {TranscribeErrorKind::Inference, std::move(message)};
  }
  static TranscribeError audio(std::string message) {
    return {TranscribeErrorKind::Audio, std::move(message)};
  }
  static TranscribeError config(std::string message) {
    return {TranscribeErrorKind::Config, std::move(message)};
  }
  static TranscribeError io(const std::error_code &error) {
    return {TranscribeErrorKind::Io, error.message()};
  }
  static TranscribeError other(std::string message) {
    return {TranscribeErrorKind::Other, std::move(message)};
  }
};

std::string format_transcribe_error(const TranscribeError &error);

} // namespace tessaly::engine
