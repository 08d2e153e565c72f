/*
 * Builds transcription errors and turns them into a single message with a prefix for the kind. A
 * model path is made valid UTF-8 when its error is created, because file names on Linux may hold
 * any bytes. Formatting adds details unchanged, so other makers of errors must supply displayable
 * text.
 */
#include "speech/error.h"

namespace tessaly::speech {
namespace {

// Valid UTF-8 stays; every invalid byte becomes U+FFFD.
std::string to_display_utf8(const std::string& bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Zero marks a byte that cannot begin a sequence, such as a lone continuation byte.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    // C0 and C1 could only begin overlong forms of ASCII.
    if (valid && length == 2) valid = c >= 0xC2;
    if (valid && length == 3) {
      const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      // E0 below A0 is overlong; ED from A0 on encodes surrogates.
      valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (valid && length == 4) {
      const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      // F0 below 90 is overlong; F4 from 90 on passes U+10FFFF.
      valid = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (valid) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

} // namespace

TranscribeError TranscribeError::model_not_found(const std::filesystem::path& path) {
  return {TranscribeErrorKind::ModelNotFound, to_display_utf8(path.string())};
}

std::string format_transcribe_error(const TranscribeError& error) {
  switch (error.kind) {
  case TranscribeErrorKind::ModelNotFound: return "model not found: " + error.detail;
  case TranscribeErrorKind::Inference: return "inference error: " + error.detail;
  case TranscribeErrorKind::Audio: return "audio error: " + error.detail;
  case TranscribeErrorKind::Config: return "config error: " + error.detail;
  case TranscribeErrorKind::Io:
  case TranscribeErrorKind::Other: return error.detail;
  }
  return error.detail;
}

} // namespace tessaly::speech
