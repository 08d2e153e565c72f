// The payload of a recording notice.
#include "src/recording/notice.h"

#include <nlohmann/json.hpp>

namespace tessaly::recording {

Json notice_payload(const Notice &notice) {
  return Json{{"kind", notice.kind}, {"text", notice.text}};
}

} // namespace tessaly::recording
