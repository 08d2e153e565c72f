// Real speech for tests: espeak-ng speaks a text, sox turns it into mono 16-bit samples at the
// rate asked for. Also silence, tones and a small WAV reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaly::testing {

struct Pcm16 {
  int sample_rate = 0;
  std::vector<std::int16_t> samples; // mono
};

// Speaks `text` (espeak-ng voice "en-us" unless given) and returns mono samples at `rate`.
// Throws when espeak-ng or sox is missing or fails.
Pcm16 speak(const std::string &text, int rate, const std::string &voice = "en-us");

// Writes a mono 16-bit WAV file; reads one back (mono or the first channel).
void write_wav(const std::filesystem::path &file, const Pcm16 &audio);
Pcm16 read_wav(const std::filesystem::path &file);

Pcm16 silence(int rate, int milliseconds);
Pcm16 tone(int rate, int milliseconds, double frequency, double amplitude = 0.5);

std::vector<float> to_float(const std::vector<std::int16_t> &samples); // scaled by 1/32768

// `milliseconds` of silence before and after.
Pcm16 padded(Pcm16 audio, int milliseconds);

// Loudness over time: the RMS of each whole frame of `frame` samples.
std::vector<double> envelope(const std::vector<std::int16_t> &samples, std::size_t frame);
// How well `reference` matches `captured` at the best place: the highest normalised
// correlation of the two envelopes over every offset (1 is a perfect match).
double best_envelope_match(const std::vector<double> &captured,
                           const std::vector<double> &reference);
// Frames louder than a tenth of the loudest one.
std::size_t loud_frames(const std::vector<double> &envelope);

} // namespace tessaly::testing
