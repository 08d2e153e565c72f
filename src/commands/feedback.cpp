// Feedback link and system text. The link carries "linux {version}" where the system was
// named; the product and version come from the application's identity.
#include "src/commands/feedback.h"

#include "src/common/app_identity.h"
#include "src/common/percent_encoding.h"

#include <fmt/format.h>

#include <sys/utsname.h>

#include <cctype>

#ifndef TESSALY_FEEDBACK_ADDRESS
// A fallback only: a build that defines the macro itself keeps its own value, and feedback_address
// returns whichever is in force.
#define TESSALY_FEEDBACK_ADDRESS "feedback@tessaly.app"
#endif

namespace tessaly::commands {

namespace {

// The release field is read only after uname has succeeded; a failure gives the same "Unknown" as
// a release text without a leading number.
std::string read_os_version() {
  utsname names{};
  if (uname(&names) != 0) return "Unknown";
  return os_version_from_release(names.release);
}

} // namespace

std::string os_version_from_release(std::string_view release) {
  std::string out;
  int numbers = 0;
  std::size_t i = 0;
  while (numbers < 3 && i < release.size() &&
         std::isdigit(static_cast<unsigned char>(release[i]))) {
    std::size_t start = i;
    while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i])))
      ++i;
    if (numbers > 0) out.push_back('.');
    out.append(release.substr(start, i - start));
    ++numbers;
    if (i < release.size() && release[i] == '.') {
      ++i;
    } else {
      break;
    }
  }
  return numbers == 0 ? std::string("Unknown") : out;
}

const std::string &os_version_string() {
  static const std::string version = read_os_version();
  return version;
}

// Only the body is percent-encoded. The address and the product name enter the link as they are,
// so neither may contain characters that a link reserves.
std::string feedback_link(std::string_view address, std::string_view os_version) {
  std::string system = fmt::format("linux {}", os_version);
  std::string product = fmt::format("{} {} \u00B7 {}", kProductName, kProductVersion, system);
  std::string body = fmt::format("\n\nSent with: {}", product);
  return fmt::format("mailto:{}?subject={}%20feedback&body={}", address, kProductName,
                     percent_encode(body));
}

std::string_view feedback_address() {
  return TESSALY_FEEDBACK_ADDRESS;
}

} // namespace tessaly::commands
