// Vocabulary reading and word timing for the transducer. Malformed vocabulary lines are skipped
// silently (that is the file format); only an unreadable file or an id so large that the table
// would be absurd fails the load.
#include "src/recognition/decode/tokens.h"

#include "src/common/files.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

namespace tessaly::recognition {
namespace {

constexpr Logger logger{"sonvelle::decode::tokens"};
constexpr std::string_view kMarker = "\xE2\x96\x81"; // U+2581, the word-start marker
// Ids may leave gaps, but a table far larger than the file that names it is refused rather than
// allocated: real vocabularies are dense.
constexpr std::uint64_t kSpareIds = 65536;

std::string_view trim_end(std::string_view text) {
  // Scan forward, remembering where the last non-space character ended.
  std::size_t end = 0;
  // UTF-8 is decoded from a character's first byte, so even trimming at the end walks forward.
  // Inner spaces survive: for "a b  " `end` stops at 3.
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = text::code_point_at(text, pos);
    pos += cp.length;
    if (!text::is_whitespace(cp.value)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto cp = text::code_point_at(text, pos);
    if (!text::is_whitespace(cp.value)) break;
    pos += cp.length;
  }
  return text.substr(pos);
}

// "+"? digits, no overflow.
std::optional<std::uint64_t> parse_id(std::string_view text) {
  // from_chars accepts no plus sign, so it is taken off first; a lone "+" then leaves nothing and
  // gives no id.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string replace_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // Near the end substr returns fewer bytes, which simply do not match. Copying byte by byte
    // cannot split the marker, since in valid UTF-8 its first byte never occurs inside another
    // character.
    if (text.substr(pos, kMarker.size()) == kMarker) {
      out += ' ';
      pos += kMarker.size();
    } else {
      out += text[pos++];
    }
  }
  return out;
}

engine::TranscribeError invalid_data(std::string message) {
  return {engine::TranscribeErrorKind::Io, std::move(message)};
}

// Both forms count: loaded vocabulary texts hold a space where the marker was, while tokens built
// elsewhere may still hold the marker itself.
bool starts_word(std::string_view text) {
  return text.starts_with(' ') || text.starts_with(kMarker);
}

} // namespace

std::string_view trim_unicode_space(std::string_view text) {
  return trim_end(trim_start(text));
}

// Works in two passes: the lines are gathered first, so the table can be sized once from the
// highest id, and only then filled. The entries are views into `text`, and the strings are copied
// out before returning.
tl::expected<Vocabulary, engine::TranscribeError> parse_vocab(std::string_view text,
                                                              std::string_view source) {
  if (!text::is_valid_utf8(text))
    return tl::unexpected(invalid_data("stream did not contain valid UTF-8"));
  struct Entry {
    std::string_view text;
    std::uint64_t id;
  };
  std::vector<Entry> entries;
  std::optional<std::uint64_t> blank;
  std::uint64_t highest = 0;
  // The limit grows with the text: 1000 bytes allow ids up to 66535, and 66536 is refused before
  // anything is allocated for it.
  const std::uint64_t limit = kSpareIds + text.size();
  std::size_t start = 0;
  // `start` may equal the size, which reads a last line without a newline; after that line it is
  // one past the size and the loop ends.
  while (start <= text.size()) {
    auto newline = text.find('\n', start);
    if (newline == std::string_view::npos) newline = text.size();
    // Trimming also removes the carriage return of a Windows line ending, which would otherwise
    // make the id unreadable.
    const auto line = trim_end(text.substr(start, newline - start));
    start = newline + 1;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const auto token = line.substr(0, space);
    auto rest = line.substr(space + 1);
    // Only the second field is the id, and what follows another space is ignored: "the 5 x" gives
    // token "the" with id 5.
    rest = rest.substr(0, rest.find(' '));
    const auto id = parse_id(rest);
    if (!id) continue;
    if (*id >= limit)
      return tl::unexpected(
          invalid_data(fmt::format("vocabulary id {} is far beyond the size of {}", *id, source)));
    // Compared as written in the file, before markers are replaced. If several lines name it, the
    // last one decides.
    if (token == "<blk>") blank = *id;
    entries.push_back({token, *id});
    highest = std::max(highest, *id);
  }
  Vocabulary vocab;
  // One more than the highest id, so that id can be indexed. Without a single usable line the
  // table still has one empty entry.
  vocab.tokens.resize(static_cast<std::size_t>(highest) + 1);
  // Entries are written in file order, so a repeated id keeps the text of its last line.
  for (const auto &entry : entries)
    vocab.tokens[entry.id] = replace_markers(entry.text);
  if (blank) vocab.blank_id = static_cast<std::uint32_t>(*blank);
  logger.info("Loaded {} vocab tokens from {}", vocab.tokens.size(), source);
  return vocab;
}

tl::expected<Vocabulary, engine::TranscribeError> load_vocab(const std::filesystem::path &path) {
  std::error_code error;
  // Opening a directory can succeed and fail only on reading, so it is told apart here with its
  // own error code.
  if (std::filesystem::is_directory(path, error))
    return tl::unexpected(
        engine::TranscribeError::io(std::make_error_code(std::errc::is_a_directory)));
  // A pipe or a device in its place would hold the open or never end.
  if (!check_regular_file(path))
    return tl::unexpected(
        engine::TranscribeError::io(std::make_error_code(std::errc::invalid_argument)));
  // Cleared so that a failed open does not report an error left by an earlier call; if the open
  // sets none, EIO stands in.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int code = errno != 0 ? errno : EIO;
    return tl::unexpected(
        engine::TranscribeError::io(std::error_code(code, std::generic_category())));
  }
  const std::string content{std::istreambuf_iterator<char>(file), {}};
  if (file.bad())
    return tl::unexpected(engine::TranscribeError::io(std::make_error_code(std::errc::io_error)));
  return parse_vocab(content, path.string());
}

std::vector<TimedToken> timed_tokens(std::span<const std::string> texts,
                                     std::span<const float> times) {
  const auto n = std::min(texts.size(), times.size());
  std::vector<TimedToken> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A token lasts until the next time. The last one gets 0.05 s, unless there are more times
    // than texts: the spare time then ends it. Times 0.08, 0.16 and 0.40 for three texts give ends
    // 0.16, 0.40 and 0.45.
    const float end = i + 1 < times.size() ? times[i + 1] : times[i] + 0.05f;
    out.push_back({.text = texts[i],
                   .start = times[i],
                   .end = end,
                   .is_blank = trim_unicode_space(texts[i]).empty()});
  }
  return out;
}

// `tokens` must not be empty, because the times come from its first and last element; group_words
// checks that before calling.
TimedWord build_word(std::span<const TimedToken> tokens) {
  std::string joined;
  for (const auto &token : tokens) {
    std::string_view text = token.text;
    // At most one marker or space is taken from each token, and only from the joined text: " hel"
    // and "lo" give "hello", while the stored tokens keep their own text.
    if (text.starts_with(kMarker))
      text.remove_prefix(kMarker.size());
    else if (text.starts_with(' '))
      text.remove_prefix(1);
    joined += text;
  }
  return {.text = std::string(trim_unicode_space(joined)),
          .tokens = std::vector<TimedToken>(tokens.begin(), tokens.end()),
          .start = tokens.front().start,
          .end = tokens.back().end};
}

std::vector<TimedWord> group_words(std::span<const TimedToken> tokens) {
  std::vector<TimedWord> words;
  std::vector<TimedToken> run;
  // Closes the current run as one word. A run whose text trims to nothing is dropped, and clearing
  // it lets the next word begin.
  const auto flush = [&] {
    if (run.empty()) return;
    auto word = build_word(run);
    if (!word.text.empty()) words.push_back(std::move(word));
    run.clear();
  };
  for (const auto &token : tokens) {
    if (token.is_blank) continue;
    // The run is closed before the token is added, so a token that starts a word belongs to the
    // new one; others extend the current run.
    if (starts_word(token.text)) flush();
    run.push_back(token);
  }
  // No later token closes the last word, so it is closed here.
  flush();
  return words;
}

} // namespace tessaly::recognition
