// pa_simple is enough here: a cue is a fraction of a second, played on a worker thread that
// blocks in write and drain while the caller goes on. Dropping the player plays nothing
// further and joins the worker.
#include "src/platform/linux/pulse_player.h"

#include "src/common/log.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace tessaly::platform::linux_backend {
namespace {

const Logger logger{"platform::sound"};

using Wav = std::shared_ptr<const std::vector<std::uint8_t>>;

std::uint32_t read_u32(const std::uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t read_u16(const std::uint8_t *p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

struct PcmView {
  pa_sample_spec sample_format{};
  const std::uint8_t *data = nullptr;
  std::size_t size = 0;
};

// The format and samples of a PCM 16-bit WAV file; none for anything else.
std::optional<PcmView> read_pcm_wav(const std::vector<std::uint8_t> &wav) {
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 ||
      std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  PcmView view;
  bool have_format = false;
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    const std::uint8_t *chunk = wav.data() + at;
    const std::size_t size = read_u32(chunk + 4);
    if (size > wav.size() - at - 8) return std::nullopt;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      if (read_u16(chunk + 8) != 1 || read_u16(chunk + 22) != 16) return std::nullopt;
      view.sample_format.format = PA_SAMPLE_S16LE;
      view.sample_format.channels = static_cast<std::uint8_t>(read_u16(chunk + 10));
      view.sample_format.rate = read_u32(chunk + 12);
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      view.data = chunk + 8;
      view.size = size;
    }
    at += 8 + size + (size & 1);
  }
  if (!have_format || view.data == nullptr || !pa_sample_spec_valid(&view.sample_format))
    return std::nullopt;
  return view;
}

// One worker plays the sounds in turn on a low-latency stream, so a sound's end is close to
// the moment its drain returns; until then the player counts as busy.
class PulsePlayer final : public SoundPlayer {
public:
  explicit PulsePlayer(std::optional<std::string> server)
      : server_(std::move(server)), worker_([this] { run(); }) {}
  ~PulsePlayer() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    worker_.join();
  }

  void play(Wav wav) override {
    if (!wav) return;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(wav));
      ++busy_;
    }
    ready_.notify_one();
  }

  bool busy() const override {
    std::lock_guard lock(mutex_);
    return busy_ > 0;
  }

private:
  void run() {
    for (;;) {
      Wav wav;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        wav = std::move(queue_.front());
        queue_.pop_front();
      }
      play_now(*wav);
      std::lock_guard lock(mutex_);
      --busy_;
    }
  }

  void play_now(const std::vector<std::uint8_t> &wav) {
    const auto pcm = read_pcm_wav(wav);
    if (!pcm) {
      logger.warn("sound: not a PCM 16-bit WAV file, not played");
      return;
    }
    // The whole sound goes to the server at once and starts only when all of it is there: a
    // busy machine cannot starve it into a stutter, and the drain returns as its last sample
    // plays. The server lets playback start at most `minreq` short of the target length, so
    // the target is the sound and a margin, the start point the sound itself.
    const auto size = static_cast<std::uint32_t>(pcm->size);
    const auto frame = static_cast<std::uint32_t>(pa_frame_size(&pcm->sample_format));
    pa_buffer_attr buffer;
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength =
        size + static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &pcm->sample_format));
    buffer.prebuf = size;
    buffer.minreq = frame;
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple *stream =
        pa_simple_new(server_ ? server_->c_str() : nullptr, "Tessaly", PA_STREAM_PLAYBACK, nullptr,
                      "cue", &pcm->sample_format, nullptr, &buffer, &error);
    if (stream == nullptr) {
      logger.warn("sound: could not open the output: {}", pa_strerror(error));
      return;
    }
    if (pa_simple_write(stream, pcm->data, pcm->size, &error) < 0 ||
        pa_simple_drain(stream, &error) < 0)
      logger.warn("sound: could not play the sound: {}", pa_strerror(error));
    pa_simple_free(stream);
  }

  std::optional<std::string> server_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Wav> queue_;
  int busy_ = 0; // sounds asked for and not yet played to their end
  bool stopping_ = false;
  std::thread worker_; // last: it starts running in the constructor
};

} // namespace

std::shared_ptr<SoundPlayer> make_pulse_player(std::optional<std::string> server) {
  return std::make_shared<PulsePlayer>(std::move(server));
}

} // namespace tessaly::platform::linux_backend
