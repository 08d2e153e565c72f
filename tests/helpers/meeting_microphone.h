// The microphone a stand-in meeting client records from: the sound server's default source,
// 16 kHz mono, read in 20 ms fragments so that a read returns (and an ending is noticed) that
// often. The stream names the program as `program`, as a meeting client's would.
#pragma once

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdint>

namespace tessaly::helpers {

// The recording stream, or null with the sound server's error in `error`.
inline pa_simple *open_meeting_microphone(const char *program, int &error) {
  const pa_sample_spec format{PA_SAMPLE_S16LE, 16000, 1};
  pa_buffer_attr buffer{};
  buffer.maxlength = static_cast<std::uint32_t>(-1);
  buffer.fragsize = 640;
  return pa_simple_new(nullptr, program, PA_STREAM_RECORD, nullptr, "Meeting microphone", &format,
                       nullptr, &buffer, &error);
}

} // namespace tessaly::helpers
