// The speaker pass over one recording: the audio file, the first verdict of each line (overlap,
// then the nearest turn, then the voice check), the gaps filled from neighbours, the numbering
// after earlier recordings and the writes. Times are note times once the turns have been moved.
#include "src/recording/speakers/separate.h"

#include "src/common/files.h"
#include "src/common/log.h"
#include "src/engine/cluster/similarity.h"
#include "src/engine/text/tuning.h"
#include "src/recording/speakers/naming.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

namespace tessaly::recording {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};
constexpr std::size_t kChunkBytes = 65'536;
// The largest distance at which by_nearest_turn still gives a line to a turn; 3000 itself counts.
constexpr std::int64_t kNearestTurnMs = 3'000;
constexpr std::int64_t kSamplesPerMs = 16;

using store::NoteSegment;
using Cluster = std::optional<std::size_t>;

// Reads errno, so it must run right after the call that failed.
std::string io_error(const std::filesystem::path &path, std::string_view what) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

// How far apart two stretches are; 0 when they touch or overlap.
std::int64_t gap_ms(std::int64_t start, std::int64_t end, std::int64_t other_start,
                    std::int64_t other_end) {
  // A line from 1000 to 2000 and a turn from 2500 to 3000 are 500 apart. With an overlap both
  // differences are negative and the 0 wins.
  return std::max<std::int64_t>({other_start - end, start - other_end, 0});
}

// A line the user has named the speaker of keeps that speaker whatever the pass finds.
bool named_by_hand(const NoteSegment &line) {
  return line.speaker.has_value() && line.name.has_value();
}

// Sums the line's overlap per cluster, so two turns of 300 and 400 ms by one voice beat a single
// turn of 600 ms by another. Turns that only touch the line add nothing, and with no overlap at
// all the result is empty.
Cluster by_overlap(const NoteSegment &line, std::span<const SpeakerTurn> turns) {
  std::vector<std::pair<std::size_t, std::int64_t>> totals; // in order of first overlap
  for (const auto &turn : turns) {
    const std::int64_t overlap =
        std::min(line.end_ms, turn.end_ms) - std::max(line.start_ms, turn.start_ms);
    if (overlap <= 0) continue;
    auto found = std::find_if(totals.begin(), totals.end(),
                              [&](const auto &entry) { return entry.first == turn.cluster; });
    if (found == totals.end()) {
      totals.emplace_back(turn.cluster, overlap);
    } else {
      found->second += overlap;
    }
  }
  Cluster best;
  std::int64_t most = 0;
  for (const auto &[cluster, total] : totals) {
    if (total >= most) { // a later cluster wins a tie
      most = total;
      best = cluster;
    }
  }
  return best;
}

Cluster by_nearest_turn(const NoteSegment &line, std::span<const SpeakerTurn> turns) {
  Cluster best;
  // One above the limit, so that the strict comparison below takes 3000 and refuses 3001.
  std::int64_t nearest = kNearestTurnMs + 1;
  for (const auto &turn : turns) {
    const std::int64_t distance = gap_ms(line.start_ms, line.end_ms, turn.start_ms, turn.end_ms);
    if (distance < nearest) { // an earlier turn wins a tie
      nearest = distance;
      best = turn.cluster;
    }
  }
  return best;
}

// The line moves to another voice only when it sounds clearly more like that one.
std::size_t check_voice(std::size_t cluster, Diarization &diarization,
                        std::span<const float> samples, std::int64_t audio_start_ms,
                        const NoteSegment &line) {
  const auto &tuning = engine::engine_tuning();
  const auto &centroids = diarization.centroids;
  // The check needs a centroid for the line's own cluster to measure against and at least one
  // other to move to.
  if (centroids.size() < 2 || cluster >= centroids.size()) return cluster;
  if (static_cast<float>(line.end_ms - line.start_ms) < tuning.speaker_match_min_s * 1000.0f)
    return cluster;
  const auto voice = fingerprint_line(diarization, samples, audio_start_ms, line);
  if (!voice) return cluster;
  std::size_t best = 0;
  // Cosine similarity doesn't go below -1, so -2 lets the first centroid take the lead.
  float best_similarity = -2.0f, own = 0.0f;
  for (std::size_t c = 0; c < centroids.size(); ++c) {
    const float similarity = engine::cosine_similarity(*voice, centroids[c]);
    if (c == cluster) own = similarity;
    if (similarity >= best_similarity) { // a higher cluster wins a tie
      best_similarity = similarity;
      best = c;
    }
  }
  // Both a floor and a lead over the line's own cluster are asked for. If the margin were 0.1, a
  // best of 0.62 against an own of 0.55 would leave the line where it is. When its own cluster is
  // the best, either return gives the same result.
  if (best_similarity >= tuning.speaker_match_min_similarity &&
      best_similarity >= own + tuning.speaker_match_margin)
    return best;
  return cluster;
}

// Unassigned lines take the voice of the nearest line that got one on its own evidence.
std::vector<Cluster> fill_gaps(const std::vector<const NoteSegment *> &lines,
                               const std::vector<Cluster> &first) {
  std::vector<Cluster> filled = first;
  // Voices are taken from first, never from filled, so a filled line doesn't pass its voice on.
  // There is no limit as in by_nearest_turn: one assigned line is enough to fill every gap, and
  // with none all stay empty.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (first[i]) continue;
    std::optional<std::int64_t> nearest;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      if (!first[j]) continue;
      const std::int64_t distance =
          gap_ms(lines[i]->start_ms, lines[i]->end_ms, lines[j]->start_ms, lines[j]->end_ms);
      if (!nearest || distance < *nearest) { // an earlier line wins a tie
        nearest = distance;
        filled[i] = first[j];
      }
    }
  }
  return filled;
}

// Positions in cluster_order and new_numbers match; pairs holds one entry for each line that has a
// cluster.
struct Numbering {
  std::vector<std::size_t> cluster_order;
  std::vector<std::int64_t> new_numbers;
  std::vector<store::LineAssignment> pairs;
};

// Voices are numbered in the order the lines first use them. With base 2 and clusters 1, 0, 1 the
// order is {1, 0}, the new numbers are {3, 4} and the lines get 3, 4, 3.
Numbering number_voices(const std::vector<const NoteSegment *> &lines,
                        const std::vector<Cluster> &clusters, std::int64_t base) {
  Numbering out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!clusters[i]) continue;
    auto at = std::find(out.cluster_order.begin(), out.cluster_order.end(), *clusters[i]);
    if (at == out.cluster_order.end()) {
      out.cluster_order.push_back(*clusters[i]);
      out.new_numbers.push_back(base + static_cast<std::int64_t>(out.cluster_order.size()));
      // push_back may have moved the storage, so the iterator is set anew.
      at = out.cluster_order.end() - 1;
    }
    out.pairs.push_back(
        {lines[i]->id, out.new_numbers[static_cast<std::size_t>(at - out.cluster_order.begin())]});
  }
  return out;
}

// Numbers of this pass come after every speaker that stays: those of earlier recordings and
// those the user named on lines of this one.
std::int64_t base_number(const std::vector<NoteSegment> &lines, std::int64_t audio_start_ms) {
  // With speakers up to 2 in earlier recordings and a hand-named 5 on this one, the base is 5 and
  // the first new voice is 6. Unnamed numbers on this recording's "system" lines are left out, so
  // they don't push the new ones up.
  std::int64_t base = 0;
  for (const auto &line : lines) {
    if (!line.speaker) continue;
    if (line.start_ms < audio_start_ms || (line.stream == "system" && named_by_hand(line)))
      base = std::max(base, *line.speaker);
  }
  return base;
}

} // namespace

Result<std::vector<float>, std::string> read_them_audio(const std::filesystem::path &path) {
  std::error_code error;
  const auto length = std::filesystem::file_size(path, error);
  if (error) return tl::unexpected(fmt::format("{}: {}", path.string(), error.message()));
  if (auto regular = check_regular_file(path); !regular)
    return tl::unexpected(fmt::format("{}: {}", path.string(), regular.error().message));
  std::ifstream file(path, std::ios::binary);
  if (!file) return tl::unexpected(io_error(path, "could not open"));
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(length / 2));
  std::array<char, kChunkBytes> chunk{};
  int carried = -1; // the low byte of a sample split across reads, or -1
  const auto push = [&](unsigned char low, unsigned char high) {
    // Bytes 00 80 join to 0x8000, which is -32768 as a signed value and gives -1.0; FF 7F gives
    // 32767 / 32768, just under 1.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    samples.push_back(static_cast<float>(value) / 32768.0f);
  };
  // The last, short read sets the end-of-file and fail bits but still delivers its bytes, so they
  // are used before the loop ends. Only bad() counts as an error here.
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(file.gcount());
    if (file.bad()) return tl::unexpected(io_error(path, "could not read"));
    std::size_t i = 0;
    // got is 0 when the file ended exactly with the chunk before; chunk[0] then holds old data and
    // mustn't be used.
    if (carried >= 0 && got > 0) {
      push(static_cast<unsigned char>(carried), static_cast<unsigned char>(chunk[0]));
      carried = -1;
      i = 1;
    }
    for (; i + 1 < got; i += 2)
      push(static_cast<unsigned char>(chunk[i]), static_cast<unsigned char>(chunk[i + 1]));
    if (i < got) carried = static_cast<unsigned char>(chunk[i]);
  }
  return samples;
}

std::optional<VoiceEmbedding> fingerprint_line(Diarization &diarization,
                                               std::span<const float> samples,
                                               std::int64_t audio_start_ms,
                                               const NoteSegment &line) {
  // Turns a note time into a sample index, held within the file: with audio_start_ms at 60,000, a
  // time of 61,000 is sample 16,000. Times before the audio give 0, times after it the sample
  // count.
  const auto at = [&](std::int64_t ms) {
    const auto index = static_cast<std::uint64_t>(std::max<std::int64_t>(ms - audio_start_ms, 0)) *
                       static_cast<std::uint64_t>(kSamplesPerMs);
    return static_cast<std::size_t>(std::min<std::uint64_t>(index, samples.size()));
  };
  const std::size_t from = at(line.start_ms);
  // Keeps the length from wrapping below zero when a line ends before it starts.
  const std::size_t to = std::max(from, at(line.end_ms));
  if (!diarization.fingerprint) {
    logger.warn("notes: no voice for line {}: {}", line.id, "no voice fingerprint");
    return std::nullopt;
  }
  auto voice = diarization.fingerprint(samples.subspan(from, to - from));
  if (!voice) {
    logger.warn("notes: no voice for line {}: {}", line.id, voice.error());
    return std::nullopt;
  }
  return std::move(*voice);
}

Result<void, std::string> separate_speakers(store::NotesStore &store, SeparationInputs inputs) {
  TRY_WITH(samples, read_them_audio(inputs.them_audio_path), tl::unexpected);
  Result<Diarization, std::string> diarized = inputs.diarize(samples);
  // Drops the diarizer after its one call, so what it holds isn't kept through the rest. The voice
  // check on single lines uses diarization.fingerprint instead.
  inputs.diarize = {};
  if (!diarized) return tl::unexpected(std::move(diarized.error()));
  Diarization diarization = std::move(*diarized);
  // From here on turns are compared with lines and speaking spans, so the shift to note time must
  // come before by_overlap and name_speakers.
  for (auto &turn : diarization.turns) {
    turn.start_ms += inputs.audio_start_ms;
    turn.end_ms += inputs.audio_start_ms;
  }

  // selected keeps pointers into this vector, so it must not grow or be replaced until the
  // numbering is done.
  std::vector<NoteSegment> lines;
  {
    auto locked = store.lock();
    auto note = store::load_note(locked.db(), inputs.note_id);
    if (!note) return tl::unexpected(std::move(note.error().message));
    if (!*note) return tl::unexpected(std::string("the note is gone"));
    lines = std::move((*note)->segments);
  }

  const std::int64_t base = base_number(lines, inputs.audio_start_ms);
  std::vector<const NoteSegment *> selected;
  for (const auto &line : lines)
    if (line.stream == "system" && line.start_ms >= inputs.audio_start_ms && !named_by_hand(line))
      selected.push_back(&line);

  std::vector<Cluster> first;
  for (const auto *line : selected) {
    Cluster cluster = by_overlap(*line, diarization.turns);
    if (!cluster) cluster = by_nearest_turn(*line, diarization.turns);
    // Only clusters chosen by time are checked by voice; those from fill_gaps come later and
    // aren't.
    if (cluster)
      cluster = check_voice(*cluster, diarization, samples, inputs.audio_start_ms, *line);
    // One entry for each selected line, empty ones included, because fill_gaps and number_voices
    // match the two lists by index.
    first.push_back(cluster);
  }
  const Numbering numbering = number_voices(selected, fill_gaps(selected, first), base);

  // One transaction from the numbers to the names: a pass that fails part way writes nothing.
  auto locked = store.lock();
  db::Connection &db = locked.db();
  const auto store_error = [](Error error) { return tl::unexpected(std::move(error.message)); };
  TRY_WITH(tx, db::Transaction::begin(db), store_error);
  TRY_VOID_WITH(store::update_segment_speakers(db, inputs.note_id, numbering.pairs), store_error);
  TRY_WITH(naming,
           name_speakers(NamingInputs{.turns = diarization.turns,
                                      .cluster_order = numbering.cluster_order,
                                      .new_numbers = numbering.new_numbers,
                                      .participants = inputs.participants,
                                      .speaking_spans = inputs.speaking_spans,
                                      .lines = lines,
                                      .pairs = numbering.pairs},
                         db),
           tl::unexpected);
  // Suggestions are passed on even when there are none, whereas renaming is skipped without names.
  TRY_VOID_WITH(store::save_speaker_suggestions(db, inputs.note_id, naming.suggestions),
                store_error);
  if (!naming.names.empty())
    TRY_VOID_WITH(store::rename_note_speakers(db, inputs.note_id, naming.names), store_error);
  TRY_VOID_WITH(tx.commit(), store_error);
  return {};
}

SeparateSpeakers make_speaker_separation(std::shared_ptr<store::NotesStore> store,
                                         std::int64_t note_id, Diarize diarize,
                                         std::vector<store::CallPerson> participants,
                                         std::vector<store::CallSpan> speaking_spans) {
  // The closure shares the store and so keeps it alive until the pass. The call moves the
  // diarizer, participants and spans out, so the closure is good for one pass, which is also why
  // it is mutable.
  return [store = std::move(store), note_id, diarize = std::move(diarize),
          participants = std::move(participants), speaking_spans = std::move(speaking_spans)](
             const std::filesystem::path &them_audio,
             std::int64_t audio_start_ms) mutable -> Result<void, std::string> {
    return separate_speakers(*store, SeparationInputs{.note_id = note_id,
                                                      .them_audio_path = them_audio,
                                                      .audio_start_ms = audio_start_ms,
                                                      .diarize = std::move(diarize),
                                                      .participants = std::move(participants),
                                                      .speaking_spans = std::move(speaking_spans)});
  };
}

} // namespace tessaly::recording
