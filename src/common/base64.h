// Base64 with the standard alphabet and "=" padding, for binary payloads carried as text
// (screenshots, the tool server's bundle entries).
#pragma once

#include "src/common/result.h"

#include <string>
#include <string_view>

namespace tessaly {

std::string encode_base64(std::string_view bytes);
// The bytes of padded standard Base64; the error names the first fault and its offset.
Result<std::string> decode_base64(std::string_view text);

} // namespace tessaly
