/*
 * Builds the missing-model error from a path and turns an error into one line of text, a prefix
 * chosen by its kind followed by the detail.
 */
#include "src/engine/transcribe_error.h"

#include "src/common/unicode_text.h"

namespace tessaly::engine {

TranscribeError TranscribeError::model_not_found(const std::filesystem::path &path) {
  return {TranscribeErrorKind::ModelNotFound, text::to_valid_utf8(path.string())};
}

std::string format_transcribe_error(const TranscribeError &error) {
  switch (error.kind) {
  case TranscribeErrorKind::ModelNotFound: return "model not found: " + error.detail;
  case TranscribeErrorKind::Inference: return "inference error: " + error.detail;
  case TranscribeErrorKind::Audio: return "audio error: " + error.detail;
  case TranscribeErrorKind::Config: return "config error: " + error.detail;
  // These two carry a finished message already, so no prefix is put before it.
  case TranscribeErrorKind::Io:
  case TranscribeErrorKind::Other: return error.detail;
  }
  return error.detail;
}

} // namespace tessaly::engine
