// The anchor of the recording file's benchmarks: two 24 kHz mono streams added with
// saturation, 20 ms frame by frame, encoded straight through libopus (voice mode, 24,000 bit/s)
// and paged straight through libogg into a buffered file, with nothing of ours in between.
#pragma once

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <vector>

namespace tessaly::bench {

class BareOggOpus {
public:
  static constexpr int kRate = 24'000;
  static constexpr std::size_t kFrame = 480;

  explicit BareOggOpus(const char *path) {
    int error = OPUS_OK;
    encoder_ = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK) throw std::runtime_error(opus_strerror(error));
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(24'000));
    ogg_stream_init(&stream_, 1);
    file_ = std::fopen(path, "wb");
    if (file_ == nullptr) throw std::runtime_error("cannot open the output");
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    // An identification header and an empty comment header, each on its own page.
    const unsigned char head[19] = {'O',  'p', 'u',  's',  'H', 'e', 'a', 'd', 1, 1,
                                    0x38, 1,   0xc0, 0x5d, 0,   0,   0,   0,   0};
    const unsigned char tags[16] = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
    packet(head, 0, true);
    packet(tags, 0, true);
  }
  ~BareOggOpus() {
    ogg_stream_clear(&stream_);
    opus_encoder_destroy(encoder_);
    std::fclose(file_);
  }
  BareOggOpus(const BareOggOpus &) = delete;
  BareOggOpus &operator=(const BareOggOpus &) = delete;

  // One frame of each stream (an empty span is silence).
  void write_frame(std::span<const std::int16_t> mic, std::span<const std::int16_t> system) {
    std::array<std::int16_t, kFrame> mixed{};
    for (std::size_t i = 0; i < kFrame; ++i) {
      int sum = (i < mic.size() ? mic[i] : 0) + (i < system.size() ? system[i] : 0);
      mixed[i] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
    }
    std::array<unsigned char, 4'000> encoded{};
    const opus_int32 bytes = opus_encode(encoder_, mixed.data(), static_cast<int>(kFrame),
                                         encoded.data(), static_cast<opus_int32>(encoded.size()));
    if (bytes < 0) throw std::runtime_error(opus_strerror(bytes));
    position_ += kFrame;
    packet(std::span<const unsigned char>(encoded.data(), static_cast<std::size_t>(bytes)),
           static_cast<ogg_int64_t>(position_ * 2), false);
  }

private:
  void packet(std::span<const unsigned char> data, ogg_int64_t granule, bool flush) {
    ogg_packet p{};
    p.packet = const_cast<unsigned char *>(data.data());
    p.bytes = static_cast<long>(data.size());
    p.b_o_s = number_ == 0;
    p.granulepos = granule;
    p.packetno = number_++;
    ogg_stream_packetin(&stream_, &p);
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream_, &page) : ogg_stream_pageout(&stream_, &page)) {
      std::fwrite(page.header, 1, static_cast<std::size_t>(page.header_len), file_);
      std::fwrite(page.body, 1, static_cast<std::size_t>(page.body_len), file_);
    }
  }

  OpusEncoder *encoder_ = nullptr;
  ogg_stream_state stream_{};
  std::FILE *file_ = nullptr;
  std::array<char, 8'192> buffer_{};
  ogg_int64_t number_ = 0;
  std::uint64_t position_ = 0;
};

} // namespace tessaly::bench
