/*
 * Hands targets to desktop programs and turns their exit statuses into results. Opening starts
 * xdg-open and returns; its end arrives later in a callback, which logs a failure and passes it
 * on. Revealing a file instead waits for gdbus to finish, and falls back to opening the parent
 * folder when that call fails.
 */
#include "src/platform/linux/xdg_opener.h"

#include "src/common/log.h"
#include "src/common/percent_encoding.h"
#include "src/platform/linux/process.h"

#include <filesystem>

namespace tessaly::platform::linux_backend {
namespace {

// A file URI with every byte outside the unreserved set and "/" percent-encoded, so the path
// cannot break the quoted list that the file manager is given.
std::string file_uri(const std::filesystem::path &path) {
  return "file://" + percent_encode(std::filesystem::absolute(path).string(), "/");
}

const Logger kLog{"brevant_desktop::opener"};

Status expect_success(const Result<int> &ran, const std::string &what) {
  if (!ran) return fail(ran.error().message);
  if (*ran != 0) return fail("{} failed with status {}", what, *ran);
  return {};
}

class XdgOpener final : public SystemOpener {
public:
  using SystemOpener::open_target;
  Status open_target(const std::string &target, Failed failed) override {
    return start_program({"xdg-open", target},
                         [failed = std::move(failed)](const Result<int> &ended) {
                           const auto status = expect_success(ended, "xdg-open");
                           if (status) return;
                           kLog.warn("opener: {}", status.error().message);
                           if (failed) failed(status.error());
                         });
  }

  Status reveal_file(const std::string &path) override {
    const std::string uri = file_uri(path);
    // The URI sits in single quotes inside a one-element list, so a bare quote in it would end the
    // string early; the last, empty argument is the startup id.
    const auto shown =
        run_program({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                     "--object-path", "/org/freedesktop/FileManager1", "--method",
                     "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", ""});
    // A gdbus that could not run and one that returned an error status both lead to the folder.
    if (shown && *shown == 0) return {};
    return open_target(std::filesystem::path(path).parent_path().string());
  }
};

} // namespace

std::unique_ptr<SystemOpener> make_xdg_opener() {
  return std::make_unique<XdgOpener>();
}

} // namespace tessaly::platform::linux_backend
