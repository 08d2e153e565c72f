// Each tone is 2425 samples with a 264-sample linear fade at both ends, a quarter of full
// scale; the arithmetic is done in 32-bit floats so the bytes are the same on every build.
#include "src/dictation/controller/cues.h"

#include <algorithm>
#include <cmath>

namespace tessaly::dictation {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr int kToneSamples = 2425;
constexpr int kFade = 264;

// Least significant byte first, as WAV wants it: 9700 is 0x25E4 and goes out as E4 25 00 00.
void put_u32(WavBytes &out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put_u16(WavBytes &out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put_tag(WavBytes &out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(tag[i]));
}

std::int16_t tone_sample(float frequency, int k) {
  // The envelope is 0 at sample 0 and at sample 2424, and 1 from 264 to 2160. Both tones thus
  // begin and end in silence, and no click is heard where they meet.
  const float envelope =
      static_cast<float>(std::min({k, kToneSamples - 1 - k, kFade})) / static_cast<float>(kFade);
  // Regrouping these factors could change the float rounding and with it the bytes.
  const float phase = ((frequency * 6.2831855f) * static_cast<float>(k)) / 44100.0f;
  const float value = std::sin(phase) * envelope * 0.25f;
  const float scaled = std::clamp(value * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(scaled);
}

} // namespace

WavBytes make_cue_sound(bool rising) {
  const float first = rising ? 660.0f : 880.0f;
  const float second = rising ? 880.0f : 660.0f;
  std::vector<std::int16_t> samples;
  samples.reserve(2 * kToneSamples);
  for (float frequency : {first, second})
    for (int k = 0; k < kToneSamples; ++k)
      samples.push_back(tone_sample(frequency, k));

  // Two tones of 2425 samples at 2 bytes each make 9700 bytes of data.
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  WavBytes out;
  out.reserve(44 + data_size);
  put_tag(out, "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes: 9736 for a file
  // of 9744.
  put_u32(out, 36 + data_size);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1); // PCM
  put_u16(out, 1); // mono
  put_u32(out, kRate);
  // Bytes per second, then below it the 2 bytes of a frame and the 16 bits of a sample.
  put_u32(out, kRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, data_size);
  for (std::int16_t sample : samples)
    put_u16(out, static_cast<std::uint16_t>(sample));
  return out;
}

const CueSounds &cue_sounds() {
  // The language runs this initialisation once even when several threads arrive together; later
  // calls share the same bytes.
  static const CueSounds sounds{
      .falling = std::make_shared<const WavBytes>(make_cue_sound(false)),
      .rising = std::make_shared<const WavBytes>(make_cue_sound(true)),
  };
  return sounds;
}

} // namespace tessaly::dictation
