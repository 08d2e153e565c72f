// How the tool server writes meeting data for another AI application: local RFC 3339 times,
// day arguments as local midnights, a short snippet around a search hit, labelled transcript
// lines and a transcript cut to a fixed length. Plain values in, plain values out.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace tessaly::mcp {

// "2025-06-18T09:30:00+02:00" (".500" only when the milliseconds are not whole seconds), in
// the computer's time zone; null when the instant cannot be represented.
nlohmann::ordered_json format_rfc3339(std::int64_t ms);
// The same as text, or nothing.
std::optional<std::string> rfc3339_text(std::int64_t ms);

// Local midnight of a "YYYY-MM-DD" day plus `days_after` days, in milliseconds; a refusal text
// for a bad day or a midnight that does not exist locally.
tl::expected<std::int64_t, std::string> parse_local_day(std::string_view text,
                                                        std::int64_t days_after);

// About 160 characters around the first hit of `needle` (already lower-case) in `text`.
std::optional<std::string> match_snippet(std::string_view text, std::string_view needle);

// "You: …", "{name}: …", "Speaker {n}: …" or "Them: …".
std::string read_transcript_line(std::string_view stream, std::optional<std::int64_t> speaker,
                                 const std::optional<std::string> &speaker_name,
                                 std::string_view text);

inline constexpr std::size_t kTranscriptLimitChars = 20'000;

struct JoinedTranscript {
  std::string text;
  bool cut = false;
};

// Whole lines joined by line feeds up to 20,000 characters.
JoinedTranscript join_transcript_lines(const std::vector<std::string> &lines);

} // namespace tessaly::mcp
