// Ogg Opus reading for tests: pages through libogg, packets decoded with libopus.
#include "tests/support/ogg_opus.h"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

namespace tessaly::testing {

// Pages and counts are added to `out` without clearing it first, so pass a fresh one. On an error
// it keeps what was read up to there.
std::optional<std::string> read_ogg_opus(const std::filesystem::path &file, OggOpusRead &out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot open " + file.string();
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  ogg_sync_state sync;
  ogg_sync_init(&sync);
  // The whole file goes into one buffer, so the page loop has no need to feed more and ends at the
  // first result other than 1.
  char *buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), buffer);
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));

  ogg_stream_state stream{};
  bool stream_ready = false;
  std::unique_ptr<OpusDecoder, void (*)(OpusDecoder *)> decoder(nullptr, opus_decoder_destroy);
  std::vector<std::int16_t> decoded;
  // -1 means no granule seen yet, the same value Ogg gives a page on which no packet ends.
  std::int64_t last_granule = -1;
  int packet_index = 0;
  std::optional<std::string> error;

  ogg_page page;
  while (!error && ogg_sync_pageout(&sync, &page) == 1) {
    OggPageInfo info;
    info.granule = ogg_page_granulepos(&page);
    info.serial = ogg_page_serialno(&page);
    info.begins_stream = ogg_page_bos(&page) != 0;
    info.ends_stream = ogg_page_eos(&page) != 0;
    info.packets = ogg_page_packets(&page);
    out.pages.push_back(info);
    if (!stream_ready) {
      // The first page's serial number fixes the stream; a later page with another serial is
      // refused by ogg_stream_pagein and ends the read with an error.
      ogg_stream_init(&stream, info.serial);
      stream_ready = true;
    }
    if (ogg_stream_pagein(&stream, &page) != 0) {
      error = "a page does not belong to the stream";
      break;
    }
    // Pages without a granule are passed over, so the last real position survives for the trim at
    // the end.
    if (info.granule >= 0) last_granule = info.granule;
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      const std::string data(reinterpret_cast<const char *>(packet.packet),
                             static_cast<std::size_t>(packet.bytes));
      if (packet_index == 0) {
        out.head = data;
        int status = OPUS_OK;
        decoder.reset(opus_decoder_create(24'000, 1, &status));
        if (status != OPUS_OK) error = opus_strerror(status);
      } else if (packet_index == 1) {
        out.tags = data;
      } else {
        // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can be, so at 24 kHz the
        // frame has twice the room needed.
        std::vector<std::int16_t> frame(5760);
        const int samples =
            opus_decode(decoder.get(), packet.packet, static_cast<opus_int32>(packet.bytes),
                        frame.data(), static_cast<int>(frame.size()), 0);
        if (samples < 0) {
          error = opus_strerror(samples);
          // This leaves the packet loop; the page loop then stops because `error` is set.
          break;
        }
        decoded.insert(decoded.end(), frame.begin(), frame.begin() + samples);
        ++out.audio_packets;
      }
      ++packet_index;
    }
  }
  // Errors inside the loops are held in `error` instead of returned at once, so that libogg's
  // memory is freed here on those paths too.
  if (stream_ready) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  if (error) return error;
  // 19 bytes is the header's size without a channel mapping table. An empty file also ends here,
  // since its head stays empty.
  if (out.head.size() != 19 || out.head.compare(0, 8, "OpusHead") != 0)
    return std::string("no OpusHead packet");
  // Pre-skip and granules count at 48 kHz; decoding here is at 24 kHz.
  const auto preskip48 =
      static_cast<unsigned char>(out.head[10]) | (static_cast<unsigned char>(out.head[11]) << 8);
  // The pre-skip is little-endian: bytes 0x38 0x01 make 312 samples at 48 kHz, so 156 at 24 kHz.
  const std::size_t skip = static_cast<std::size_t>(preskip48) / 2;
  // The last granule counts the pre-skip too, so the end is measured from the untrimmed start. A
  // granule of 48312 gives end 24156, and with 156 skipped 24000 samples remain, one second.
  std::size_t end = decoded.size();
  if (last_granule >= 0)
    end = std::min(end, static_cast<std::size_t>(std::max<std::int64_t>(last_granule / 2, 0)));
  if (end > skip)
    out.pcm.assign(decoded.begin() + static_cast<std::ptrdiff_t>(skip),
                   decoded.begin() + static_cast<std::ptrdiff_t>(end));
  return std::nullopt;
}

} // namespace tessaly::testing
