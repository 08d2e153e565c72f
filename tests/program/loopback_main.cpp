// The desktop program as the whole-program tests build it: the same start-up and libraries as
// `tessaly`'s desktop mode (linked in, not loaded), with the download address of the test build
// (cmake: TESSALY_TEST_DOWNLOADS_BASE_URL) and the public key of the test download host.
#include "src/app/lib.h"
#include "tests/program/loopback_key.h"
#include "tests/recognition/voice_model/voice_fixtures.h"

#include <cstddef>

int main(int argc, char **argv) {
  static const std::string key =
      tessaly::recognition::voice_model::testing::TestKey(tessaly::testing::kLoopbackKeySeed)
          .public_key_text();
  tessaly::app::run_app(
      std::span<const char *const>(argv, static_cast<std::size_t>(argc)),
      {.downloads_base_url = TESSALY_DOWNLOADS_BASE_URL, .updater_public_key = key});
}
