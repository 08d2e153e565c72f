/*
 * Makes, stores and measures the 16-bit mono audio that tests use as input. Speech comes from two
 * external programs through temporary WAV files and read_wav, while tones and silence are computed
 * directly. The sample rate travels with the samples in Pcm16. To compare a recording with its
 * source, envelope reduces each to a loudness curve, and best_envelope_match and loud_frames work
 * on those curves. Failed commands and unusable WAV data are reported as exceptions.
 */
#include "tests/support/audio_fixtures.h"

#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace tessaly::testing {
namespace {

// Inside single quotes a POSIX shell takes each character literally except the quote itself, so
// that one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string &text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Throws at the failing command, so a missing tool is reported here and not as an unreadable file
// later.
void run(const std::string &command) {
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("fixture command failed: " + command);
}

// The type sets the width of the field, so callers name it: a plain 1 would be written as a
// four-byte int. Bytes go out in the machine's order, which matches WAV on little-endian hardware.
template <class T> void put(std::ofstream &out, T value) {
  out.write(reinterpret_cast<const char *>(&value), sizeof value);
}

// Copies the bytes because the offset need not be aligned for T.
template <class T> T get(const std::string &data, std::size_t offset) {
  if (offset + sizeof(T) > data.size()) throw std::runtime_error("WAV file is truncated");
  T value;
  std::memcpy(&value, data.data() + offset, sizeof value);
  return value;
}

} // namespace

// The synthesiser chooses its own rate, so sox converts to the requested one and to the mono
// 16-bit form that read_wav accepts. The temporary directory has to live until read_wav has
// returned.
Pcm16 speak(const std::string &text, int rate, const std::string &voice) {
  TempDir dir;
  const auto raw = dir / "speech.wav";
  const auto converted = dir / "converted.wav";
  run("espeak-ng -v " + shell_quote(voice) + " -w " + shell_quote(raw.string()) + " " +
      shell_quote(text) + " 2>/dev/null");
  run("sox " + shell_quote(raw.string()) + " -r " + std::to_string(rate) +
      " -c 1 -b 16 -e signed-integer " + shell_quote(converted.string()));
  return read_wav(converted);
}

void write_wav(const std::filesystem::path &file, const Pcm16 &audio) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const auto data_bytes = static_cast<std::uint32_t>(audio.samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus the
  // samples.
  put<std::uint32_t>(out, 36 + data_bytes);
  out.write("WAVEfmt ", 8);
  put<std::uint32_t>(out, 16);
  put<std::uint16_t>(out, 1);
  put<std::uint16_t>(out, 1);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(audio.sample_rate));
  // Bytes per second, at two bytes for each mono sample: 16000 Hz gives 32000.
  put<std::uint32_t>(out, static_cast<std::uint32_t>(audio.sample_rate * 2));
  put<std::uint16_t>(out, 2);
  put<std::uint16_t>(out, 16);
  out.write("data", 4);
  put<std::uint32_t>(out, data_bytes);
  out.write(reinterpret_cast<const char *>(audio.samples.data()), data_bytes);
}

Pcm16 read_wav(const std::filesystem::path &file) {
  const std::string data = read_file(file);
  if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error("not a WAV file: " + file.string());
  Pcm16 audio;
  int channels = 1;
  std::size_t offset = 12;
  // Walks the chunks by their sizes, so unknown ones are skipped. A "fmt " chunk has to come
  // before "data" for its channel count to apply; a file with no "data" gives no samples.
  while (offset + 8 <= data.size()) {
    const std::string id = data.substr(offset, 4);
    const auto size = get<std::uint32_t>(data, offset + 4);
    const std::size_t body = offset + 8;
    if (id == "fmt ") {
      channels = get<std::uint16_t>(data, body + 2);
      audio.sample_rate = static_cast<int>(get<std::uint32_t>(data, body + 4));
      if (get<std::uint16_t>(data, body + 14) != 16) throw std::runtime_error("WAV is not 16-bit");
    } else if (id == "data") {
      // The stated size may run past the end of the file, so reading stops at whichever comes
      // first.
      const std::size_t end = std::min<std::size_t>(data.size(), body + size);
      // Steps over one whole frame and keeps its first channel: with stereo, 2 bytes are read out
      // of each 4. An incomplete last frame is dropped.
      for (std::size_t at = body; at + 2 * channels <= end; at += 2 * channels)
        audio.samples.push_back(get<std::int16_t>(data, at));
    }
    // Chunks are padded to an even length, so a size of 5 takes up 6 bytes.
    offset = body + size + (size & 1);
  }
  return audio;
}

// Multiplies before dividing to keep the fraction: 22050 Hz for 10 ms is 220 samples. The vector
// starts out as zeros.
Pcm16 silence(int rate, int milliseconds) {
  return Pcm16{rate,
               std::vector<std::int16_t>(static_cast<std::size_t>(rate) * milliseconds / 1000)};
}

// amplitude is a share of full scale from 0 to 1; a larger one would not fit in 16 bits.
Pcm16 tone(int rate, int milliseconds, double frequency, double amplitude) {
  Pcm16 audio = silence(rate, milliseconds);
  for (std::size_t i = 0; i < audio.samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    audio.samples[i] = static_cast<std::int16_t>(
        std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * frequency * t)));
  }
  return audio;
}

// Dividing by 32768 maps the lowest sample to exactly -1 and the highest to just under 1.
std::vector<float> to_float(const std::vector<std::int16_t> &samples) {
  std::vector<float> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    out[i] = static_cast<float>(samples[i]) / 32768.0f;
  return out;
}

Pcm16 padded(Pcm16 audio, int milliseconds) {
  // Zeros for each side, from whole samples per millisecond: 16000 Hz and 100 ms give 1600.
  const auto pad = static_cast<std::size_t>(audio.sample_rate / 1000 * milliseconds);
  audio.samples.insert(audio.samples.begin(), pad, 0);
  audio.samples.insert(audio.samples.end(), pad, 0);
  return audio;
}

// Root mean square of frames that do not overlap. A short last frame is dropped, so 1000 samples
// in frames of 300 give 3 values. frame must be above 0, because the loop advances by it.
std::vector<double> envelope(const std::vector<std::int16_t> &samples, std::size_t frame) {
  std::vector<double> out;
  for (std::size_t at = 0; at + frame <= samples.size(); at += frame) {
    double sum = 0;
    for (std::size_t i = at; i < at + frame; ++i)
      sum += static_cast<double>(samples[i]) * samples[i];
    out.push_back(std::sqrt(sum / static_cast<double>(frame)));
  }
  return out;
}

// Slides the reference along the recording and returns the highest correlation, at most 1.
// Subtracting the means and dividing by the spread makes the result independent of volume and of a
// constant offset. It stays -1 if the recording is shorter than the reference.
double best_envelope_match(const std::vector<double> &captured,
                           const std::vector<double> &reference) {
  double best = -1;
  const auto n = static_cast<double>(reference.size());
  for (std::size_t lag = 0; lag + reference.size() <= captured.size(); ++lag) {
    double mean_c = 0, mean_r = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      mean_c += captured[lag + i];
      mean_r += reference[i];
    }
    mean_c /= n;
    mean_r /= n;
    double cross = 0, var_c = 0, var_r = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const double c = captured[lag + i] - mean_c, r = reference[i] - mean_r;
      cross += c * r;
      var_c += c * c;
      var_r += r * r;
    }
    // A flat window has no variance and would divide by zero, so it is passed over.
    if (var_c > 0 && var_r > 0) best = std::max(best, cross / std::sqrt(var_c * var_r));
  }
  return best;
}

// Counts frames above a tenth of the loudest one, so the result does not depend on recording
// level: with a peak of 2000, frames over 200 count. Pure silence gives 0, as 0 is not above 0.
std::size_t loud_frames(const std::vector<double> &envelope) {
  if (envelope.empty()) return 0;
  const double peak = *std::max_element(envelope.begin(), envelope.end());
  return static_cast<std::size_t>(
      std::count_if(envelope.begin(), envelope.end(), [&](double v) { return v > peak * 0.1; }));
}

} // namespace tessaly::testing
