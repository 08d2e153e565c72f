// The bound on what a PDF's streams may expand to, checked before the reader sees the file.
// The reader inflates a stream as it reads it, and a stream compressed twice over grows about a
// thousandfold at each pass, so a small file can hold gigabytes of page content.
#pragma once

#include "src/common/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly::knowledge {

// The streams the text depends on may expand to this much together. Images, which the text
// reading never decodes, have a bound of their own: one that a content stream that only calls
// itself an image cannot make a page cost much more with.
inline constexpr std::uint64_t kPdfMostStreamBytes = 128ull * 1024 * 1024;
inline constexpr std::uint64_t kPdfMostImageBytes = 1024ull * 1024 * 1024;

// Fails with "not a readable PDF: {}" when the streams would expand past `most_bytes`, their
// filters followed as the reader would (Flate, ASCII hex and ASCII base-85, chained to any
// length; a stream whose chain goes on with another filter is counted up to it). Only one
// stream's stages are in memory at a time, each within the bound.
Result<void, std::string> check_pdf_streams(std::string_view bytes,
                                            std::uint64_t most_bytes = kPdfMostStreamBytes,
                                            std::uint64_t most_image_bytes = kPdfMostImageBytes);

} // namespace tessaly::knowledge
