// Mixing, encoding and paging of the recording's audio file.
#include "src/recording/audio_store/recording_file.h"

#include "src/common/log.h"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

namespace tessaly::recording::audio_store {

// Mixes two streams of 16-bit samples into one mono Opus track and writes it as Ogg pages. Samples
// wait in a queue per stream until can_mix allows a frame, which is then summed, encoded and
// passed through write_packet to the file. start_recording_file writes both headers before any
// audio, and flush_recording_file must come last, as it drains the queues, marks the final packet
// and closes the file. A running recording sits in a slot whose lock guards the mixing.
struct OggFileWriter {
  std::FILE *file = nullptr;
  std::vector<char> buffer = std::vector<char>(kFileBufferBytes);
  ogg_stream_state stream{};
  ogg_int64_t packet_number = 0;
};

void OpusEncoderDeleter::operator()(::OpusEncoder *encoder) const {
  opus_encoder_destroy(encoder);
}

// The file is closed before the writer is deleted because stdio still uses the writer's buffer
// until then. The handle is null when opening failed or close_writer has already taken it.
void OggFileWriterDeleter::operator()(OggFileWriter *writer) const {
  ogg_stream_clear(&writer->stream);
  if (writer->file) std::fclose(writer->file);
  delete writer;
}

namespace {

constexpr Logger logger{"brevant_desktop::audio"};

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

Result<void, std::string> write_page(OggFileWriter &writer, const ogg_page &page) {
  const auto header = static_cast<std::size_t>(page.header_len);
  const auto body = static_cast<std::size_t>(page.body_len);
  // The file is buffered, so a full disk may show up only at a later page or at closing.
  if (std::fwrite(page.header, 1, header, writer.file) != header ||
      std::fwrite(page.body, 1, body, writer.file) != body)
    return tl::unexpected(errno_text(errno));
  return {};
}

// Hands one packet to the stream and writes the pages it completes; `flush` forces out the
// page holding it (the headers, and the last packet).
Result<void, std::string> write_packet(OggFileWriter &writer, std::span<const unsigned char> data,
                                       ogg_int64_t granule, bool first, bool last, bool flush) {
  ogg_packet packet{};
  // The cast is for libogg's non-const field; ogg_stream_packetin copies the bytes and does not
  // change them.
  packet.packet = const_cast<unsigned char *>(data.data());
  packet.bytes = static_cast<long>(data.size());
  packet.b_o_s = first ? 1 : 0;
  packet.e_o_s = last ? 1 : 0;
  packet.granulepos = granule;
  packet.packetno = writer.packet_number++;
  if (ogg_stream_packetin(&writer.stream, &packet) != 0)
    return tl::unexpected(std::string("the Ogg stream refused a packet"));
  ogg_page page;
  // Without flush, a page comes out only once enough data has gathered. The page points into the
  // stream's memory, so it is written before the next one is asked for.
  while (flush ? ogg_stream_flush(&writer.stream, &page)
               : ogg_stream_pageout(&writer.stream, &page))
    if (auto written = write_page(writer, page); !written) return written;
  return {};
}

// Lowest byte first: 0x1234 in 2 bytes gives 0x34, 0x12.
void put_le(std::vector<unsigned char> &out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

std::vector<unsigned char> identification_header(std::uint64_t preskip) {
  std::vector<unsigned char> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'};
  head.push_back(1);                                             // version
  head.push_back(1);                                             // channels
  // preskip counts samples at the recording rate, half of 48 kHz, so 156 is stored as 312. The cap
  // keeps the value within the 16-bit field.
  put_le(head, std::min<std::uint64_t>(preskip * 2, 0xFFFF), 2); // 48 kHz samples
  put_le(head, kRecordingRate, 4);
  put_le(head, 0, 2); // output gain
  head.push_back(0);  // mapping family
  return head;
}

std::vector<unsigned char> comment_header() {
  constexpr std::string_view vendor = "brevant";
  std::vector<unsigned char> tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  // The length goes before the text, which has no terminator.
  put_le(tags, vendor.size(), 4);
  tags.insert(tags.end(), vendor.begin(), vendor.end());
  put_le(tags, 0, 4); // user comments
  return tags;
}

// Adds the front of the queue to the frame and removes it. A queue shorter than the frame leaves
// the rest untouched, as if it were silent there.
void add_saturating(std::span<std::int16_t> frame, std::vector<std::int16_t> &pending) {
  const std::size_t taken = std::min(frame.size(), pending.size());
  for (std::size_t i = 0; i < taken; ++i) {
    // Summed as int so that the clamp sees the true value: 30000 + 10000 = 40000 becomes 32767
    // instead of wrapping round.
    const int sum = int{frame[i]} + int{pending[i]};
    frame[i] = static_cast<std::int16_t>(std::clamp(sum, -32'768, 32'767));
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
}

// Normally both streams must hold a full frame. If one has stalled, the other goes on alone once
// its lead exceeds kStreamLeadSamples; a lead of exactly that much still waits.
bool can_mix(const RecordingFile &file) {
  const std::size_t mic = file.pending[0].size();
  const std::size_t system = file.pending[1].size();
  const std::size_t lo = std::min(mic, system);
  const std::size_t hi = std::max(mic, system);
  return lo >= kFrameSamples || (hi >= kFrameSamples && hi - lo > kStreamLeadSamples);
}

void close_writer(RecordingFile &file) {
  if (!file.writer) return;
  // Taking the handle out keeps the deleter from closing it twice. fclose writes what is still
  // buffered, so its result can be the first sign of a failed write.
  std::FILE *handle = std::exchange(file.writer->file, nullptr);
  if (handle && std::fclose(handle) != 0) logger.warn("audio: write failed: {}", errno_text(errno));
  file.writer.reset();
}

} // namespace

// Missing samples stay zero. The file's position does not move here; write_recording_frame must
// follow to advance it, or the queues and the position drift apart.
std::array<std::int16_t, kFrameSamples> take_mixed_frame(RecordingFile &file) {
  std::array<std::int16_t, kFrameSamples> frame{};
  add_saturating(frame, file.pending[0]);
  add_saturating(frame, file.pending[1]);
  return frame;
}

// Any early return releases the encoder and writer through their deleters. An existing file at the
// path is emptied.
Result<RecordingFile, std::string> start_recording_file(const std::filesystem::path &path) {
  std::error_code folder_error;
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::filesystem::create_directories(parent, folder_error);
  if (folder_error) return tl::unexpected(folder_error.message());

  RecordingFile file;
  file.path = path;
  int error = OPUS_OK;
  file.encoder.reset(opus_encoder_create(static_cast<opus_int32>(kRecordingRate), 1,
                                         OPUS_APPLICATION_VOIP, &error));
  if (error != OPUS_OK || !file.encoder) return tl::unexpected(std::string(opus_strerror(error)));
  if (int set = opus_encoder_ctl(file.encoder.get(), OPUS_SET_BITRATE(kRecordingBitrate));
      set != OPUS_OK)
    return tl::unexpected(std::string(opus_strerror(set)));
  opus_int32 lookahead = 0;
  if (int got = opus_encoder_ctl(file.encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead));
      got != OPUS_OK)
    return tl::unexpected(std::string(opus_strerror(got)));
  // The encoder's delay in samples at the recording rate, used for the header and again for the
  // end of the track.
  file.preskip = static_cast<std::uint64_t>(std::max<opus_int32>(lookahead, 0));

  file.writer.reset(new OggFileWriter);
  ogg_stream_init(&file.writer->stream, static_cast<int>(kRecordingSerial));
  file.writer->file = std::fopen(path.c_str(), "wb");
  if (!file.writer->file) return tl::unexpected(errno_text(errno));
  // Has to precede the first write, and the buffer must live as long as the open file, which is
  // why the writer holds both.
  std::setvbuf(file.writer->file, file.writer->buffer.data(), _IOFBF, file.writer->buffer.size());

  // Each header ends its own page, with granule 0.
  TRY_VOID(write_packet(*file.writer, identification_header(file.preskip), 0, true, false, true));
  TRY_VOID(write_packet(*file.writer, comment_header(), 0, false, false, true));
  return file;
}

std::optional<std::filesystem::path>
start_recording_audio(RecordingFileSlot &slot, const AudioStore &store, std::int64_t note_id) {
  // Read once, at the start: switching it off later does not stop a file already in the slot.
  if (!store.keep.load()) return std::nullopt;
  const auto path = recording_file_path(store.folder, note_id);
  auto started = start_recording_file(path);
  if (!started) {
    logger.warn("audio: could not start {}: {}", path.string(), started.error());
    return std::nullopt;
  }
  // The file is opened and its headers written before the lock is taken, so mixing waits only for
  // the move.
  std::lock_guard lock(slot.lock);
  slot.file = std::move(*started);
  return path;
}

// Samples are placed by count: received[s] is the time of the block's first sample. Each queue
// therefore starts at the file's position whenever it is not empty.
void mix_into_recording(RecordingFile &file, MixStream stream,
                        std::span<const std::int16_t> samples) {
  const auto s = static_cast<std::size_t>(stream);
  const std::uint64_t start = file.received[s];
  file.received[s] = start + samples.size();
  // The part of the block whose time the file has already passed.
  const std::uint64_t covered = file.position >= start ? file.position - start : 0;
  // With position 1000, a block of 500 starting at 700 loses its first 300 samples and queues 200;
  // a block of 200 is dropped whole. This happens when the other stream ran ahead and those frames
  // are already written.
  const std::size_t skipped =
      static_cast<std::size_t>(std::min<std::uint64_t>(covered, samples.size()));
  file.pending[s].insert(file.pending[s].end(),
                         samples.begin() + static_cast<std::ptrdiff_t>(skipped), samples.end());
  while (can_mix(file)) {
    const auto frame = take_mixed_frame(file);
    write_recording_frame(file, frame, false);
  }
}

void write_recording_frame(RecordingFile &file, std::span<const std::int16_t, kFrameSamples> frame,
                           bool is_last) {
  // Advances even if encoding or writing fails below, so later samples keep their place in time.
  file.position += kFrameSamples;
  std::uint64_t granule = file.position * 2; // Ogg Opus counts at 48 kHz
  // The last frame is padded with zeros, so its granule gives the true end instead of the frame's
  // end. With 1000 and 900 received, a length of 800 and a preskip of 156, it is (1000 + 156) * 2
  // = 2312.
  if (is_last)
    granule =
        (std::max({file.received[0], file.received[1], file.length_at_least}) + file.preskip) * 2;

  std::array<unsigned char, kMaxPacketBytes> packet{};
  const opus_int32 bytes =
      opus_encode(file.encoder.get(), frame.data(), static_cast<int>(kFrameSamples), packet.data(),
                  static_cast<opus_int32>(packet.size()));
  if (bytes < 0) {
    logger.warn("audio: encode failed: {}", opus_strerror(bytes));
    return;
  }
  if (!file.writer) return;
  auto written = write_packet(
      *file.writer, std::span<const unsigned char>(packet.data(), static_cast<std::size_t>(bytes)),
      static_cast<ogg_int64_t>(granule), false, is_last, is_last);
  if (!written) logger.warn("audio: write failed: {}", written.error());
}

void mix_block_into_slot(RecordingFileSlot &slot, MixStream stream, std::uint64_t silence,
                         std::span<const std::int16_t> block) {
  // Held across the silence and the block, so they stay adjacent and the file cannot be taken out
  // between them.
  std::lock_guard lock(slot.lock);
  if (!slot.file) return;
  // Silence in pieces of a second, so a long gap needs no large buffer.
  static const std::vector<std::int16_t> zeros(kRecordingRate, 0);
  // The silence goes through the same path as sound and so advances the stream's count. A gap of
  // 2.5 seconds takes two full pieces and a half one.
  while (silence > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(silence, zeros.size()));
    mix_into_recording(*slot.file, stream, std::span(zeros.data(), piece));
    silence -= piece;
  }
  mix_into_recording(*slot.file, stream, block);
}

void flush_recording_file(RecordingFile file, std::uint64_t length) {
  file.length_at_least = length;
  // preskip is added because the encoder's output lags by that much; the extra zeros push out the
  // final real samples.
  const std::uint64_t end = std::max({file.received[0], file.received[1], length}) + file.preskip;
  bool is_last = false;
  // Runs at least once, so even a recording that received nothing gets a packet marked as last.
  while (!is_last) {
    const auto frame = take_mixed_frame(file);
    // Computed before the write, which moves the position. If the position is one and a half
    // frames short of the end, the second frame from here is the last.
    is_last = file.position + kFrameSamples >= end;
    write_recording_frame(file, frame, is_last);
  }
  close_writer(file);
}

bool finish_recording_slot(RecordingFileSlot &slot, std::uint64_t length) {
  std::optional<RecordingFile> file;
  {
    std::lock_guard lock(slot.lock);
    // exchange leaves the slot empty, which a plain move from the optional would not. Flushing
    // then runs outside the lock, and blocks arriving meanwhile find no file and are dropped.
    file = std::exchange(slot.file, std::nullopt);
  }
  if (!file) return false;
  flush_recording_file(std::move(*file), length);
  return true;
}

} // namespace tessaly::recording::audio_store
