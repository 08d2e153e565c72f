// The desktop program as the whole-program tests build it: the same entry and libraries as
// `tessaly`, with the download address of the test build (cmake: TESSALY_TEST_DOWNLOADS_BASE_URL)
// and the public key of the test download host.
#include "src/app/entry.h"
#include "tests/program/loopback_key.h"
#include "tests/voice_model/voice_fixtures.h"

int main(int argc, char **argv) {
  static const std::string key =
      tessaly::voice_model::testing::TestKey(tessaly::testing::kLoopbackKeySeed).public_key_text();
  tessaly::app_main(argc, argv,
                    {.downloads_base_url = TESSALY_DOWNLOADS_BASE_URL, .updater_public_key = key});
}
