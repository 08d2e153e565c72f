// The executable's entry, with what the build fixed (cmake: DOWNLOADS_BASE_URL and
// DOWNLOADS_PUBLIC_KEY).
#include "src/app/entry.h"

int main(int argc, char **argv) {
  tessaly::app::app_main(argc, argv,
                         {.downloads_base_url = TESSALY_DOWNLOADS_BASE_URL,
                          .updater_public_key = TESSALY_DOWNLOADS_PUBLIC_KEY});
}
