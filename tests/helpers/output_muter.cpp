// A run that dies with an output muted: mutes one output of a PulseAudio server the way a
// dictation does (recorded first), then waits to be killed.
//   tessaly_output_muter SERVER RECORD-FILE OUTPUT-ID
#include "src/devices/output_endpoints.h"
#include "src/platform/linux/pulse_audio.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SERVER RECORD-FILE OUTPUT-ID\n", argv[0]);
    return 2;
  }
  auto audio = tessaly::platform::linux_backend::make_pulse_audio({.server = argv[1]});
  tessaly::devices::system_audio::EndpointRestores restores(audio, argv[2]);
  if (auto muted = restores.mute_output(argv[3]); !muted) {
    std::fprintf(stderr, "output muter: %s\n", muted.error().message.c_str());
    return 1;
  }
  for (;;)
    ::pause();
}
