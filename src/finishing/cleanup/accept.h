// Whether a line the cloud tidied is still what was said, and the small repairs it gets before
// it replaces the heard text: not much shorter or longer, most heard words kept, the same first
// word, no weekday nobody said. Passing lines lose words pulled in from the next line, a full
// stop that broke a running sentence, a capital added to the first word, and doubled em dashes.
#pragma once

#include "src/finishing/cleanup/batches.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::finishing::cleanup {

// One line of the service's reply.
struct CleanedLine {
  std::int64_t id = 0;
  std::string text{};
};

// The reply lines that pass, after their repairs, in reply order; `lines` are the lines the
// next line of each is looked for among.
std::vector<CleanedLine> accept_cleaned_lines(std::span<const CleanupLine> lines,
                                              std::span<const CleanedLine> reply);

// Lowercase words of a text, fillers ("erm", "um", ...) left out.
std::vector<std::string> spoken_words(std::string_view text);

} // namespace tessaly::finishing::cleanup
