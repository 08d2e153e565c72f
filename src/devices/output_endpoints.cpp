#include "src/devices/output_endpoints.h"

#include "src/common/files.h"
#include "src/common/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>

namespace tessaly::devices::system_audio {
namespace {

constexpr Logger logger{"brevant_desktop::dictation"};

// At or below this the output still sits where the dictation put it.
constexpr float kStillTurnedDown = 0.001f;

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

Result<EndpointRestore> parse_line(std::string_view line) {
  const auto fields = split(line, '\t');
  if (fields.size() == 2 && fields[0] == "mute" && !fields[1].empty())
    return EndpointRestore{std::string(fields[1]), RestoreKind::Mute, 0.0f};
  if (fields.size() == 3 && fields[0] == "volume" && !fields[2].empty()) {
    float level = 0.0f;
    const auto *end = fields[1].data() + fields[1].size();
    const auto [stop, error] = std::from_chars(fields[1].data(), end, level);
    if (error != std::errc() || stop != end || !std::isfinite(level) || level < 0.0f ||
        level > 1.0f)
      return fail("the level {:?} is no number from 0 to 1", fields[1]);
    return EndpointRestore{std::string(fields[2]), RestoreKind::Volume, level};
  }
  return fail("{:?} is neither a mute nor a volume entry", line);
}

// Written beside the record and moved over it, so a crash leaves the old record or the new
// one, never half of one.
Status write_whole(const std::filesystem::path &file, const std::string &content) {
  const std::filesystem::path temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    out.flush();
    if (!out) return fail("could not write {}", temporary.string());
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) return fail("could not replace {}: {}", file.string(), error.message());
  return {};
}

} // namespace

std::vector<std::string> list_endpoint_ids(platform::AudioSystem &audio) {
  auto outputs = audio.outputs();
  if (!outputs) return {};
  std::vector<std::string> ids;
  for (const auto &output : *outputs)
    if (!output.id.empty()) ids.push_back(output.id);
  return ids;
}

EndpointVolume endpoint_volume_of(platform::AudioSystem &audio, const std::string &id) {
  auto level = audio.output_volume(id);
  if (!level) return {};
  return {true, *level};
}

std::string format_endpoint_marker(std::span<const EndpointRestore> entries) {
  std::string out;
  for (const auto &entry : entries) {
    if (entry.kind == RestoreKind::Mute)
      out += fmt::format("mute\t{}\n", entry.device_id);
    else // levels above full volume (the sound server allows them) are given back whole
         // from memory; the record keeps to full volume so the next start can still read it
      out += fmt::format("volume\t{}\t{}\n", std::min(entry.level, 1.0f), entry.device_id);
  }
  return out;
}

Result<std::vector<EndpointRestore>> parse_endpoint_marker(std::string_view text) {
  std::vector<EndpointRestore> entries;
  auto lines = split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back(); // after the last line feed
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto entry = parse_line(line);
    if (!entry) return fail("line {}: {}", i + 1, entry.error().message);
    entries.push_back(std::move(*entry));
  }
  return entries;
}

EndpointRestores::EndpointRestores(std::shared_ptr<platform::AudioSystem> audio,
                                   std::filesystem::path marker)
    : audio_(std::move(audio)), marker_(std::move(marker)) {}

std::vector<EndpointRestore> EndpointRestores::pending() const {
  std::lock_guard lock(lock_);
  return pending_;
}

Status EndpointRestores::save_output_marker() {
  if (pending_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(marker_, ignored);
    return {};
  }
  auto written = write_whole(marker_, format_endpoint_marker(pending_));
  if (!written)
    logger.warn("dictation: could not record the muted outputs: {}", written.error().message);
  return written;
}

std::vector<EndpointRestore> EndpointRestores::put_back(const EndpointRestore &entry) {
  std::vector<std::string> ids;
  if (entry.device_id == kEveryEndpoint) {
    auto outputs = audio_->outputs();
    // Without a list nothing can be put back yet; the entry waits for a later try.
    if (!outputs) return {entry};
    for (const auto &output : *outputs)
      ids.push_back(output.id);
  } else {
    ids.push_back(entry.device_id);
  }
  std::vector<EndpointRestore> left;
  for (const auto &id : ids) {
    const EndpointRestore own{id, entry.kind, entry.level};
    if (entry.kind == RestoreKind::Mute) {
      if (!audio_->set_output_muted(id, false)) left.push_back(own);
      continue;
    }
    const EndpointVolume now = endpoint_volume_of(*audio_, id);
    if (!now.ok) {
      left.push_back(own);
    } else if (now.level <= kStillTurnedDown && !audio_->set_output_volume(id, entry.level)) {
      left.push_back(own);
    }
    // A level above that was set by the user since; theirs stays.
  }
  return left;
}

void EndpointRestores::restore_after_crash() {
  auto text = read_file_bytes(marker_);
  if (!text) return; // nothing was left silenced
  auto entries = parse_endpoint_marker(*text);
  if (!entries) {
    // A record we cannot read may have stood for any output: every one is given its sound back
    // rather than leaving one silenced for good.
    logger.warn(
        "dictation: the record of muted outputs cannot be read, every output is unmuted: {}",
        entries.error().message);
    entries = std::vector<EndpointRestore>{{std::string(kEveryEndpoint), RestoreKind::Mute, 0.0f}};
  }
  std::vector<EndpointRestore> kept;
  for (const auto &entry : *entries) {
    auto left = put_back(entry);
    kept.insert(kept.end(), left.begin(), left.end());
  }
  logger.info("dictation: restored the sound after a crash, {} output(s) still to do", kept.size());
  std::lock_guard lock(lock_);
  pending_ = std::move(kept);
  (void)save_output_marker();
}

Status EndpointRestores::mute_output(const std::string &id) {
  std::lock_guard lock(lock_);
  const std::vector<EndpointRestore> before = pending_;
  // One entry per output and kind: a mute put back on after the user undid it is the same one.
  std::erase_if(pending_, [&](const EndpointRestore &entry) {
    return entry.device_id == id && entry.kind == RestoreKind::Mute;
  });
  pending_.push_back({id, RestoreKind::Mute, 0.0f});
  // Never silenced without the record: a run that died would leave the sound off for good.
  if (auto recorded = save_output_marker(); !recorded) {
    pending_ = before;
    return recorded;
  }
  if (auto muted = audio_->set_output_muted(id, true); !muted) {
    pending_ = before;
    (void)save_output_marker();
    return muted;
  }
  return {};
}

Status EndpointRestores::turn_down_output(const std::string &id) {
  std::lock_guard lock(lock_);
  const std::vector<EndpointRestore> before = pending_;
  const auto same = [&](const EndpointRestore &entry) {
    return entry.device_id == id && entry.kind == RestoreKind::Volume;
  };
  // Turned down again (the user raised it meanwhile): the level from before the first time is
  // the one to give back.
  float level = 0.0f;
  if (auto kept = std::find_if(pending_.begin(), pending_.end(), same); kept != pending_.end()) {
    level = kept->level;
  } else {
    TRY(now, audio_->output_volume(id));
    level = now;
  }
  std::erase_if(pending_, same);
  pending_.push_back({id, RestoreKind::Volume, level});
  if (auto recorded = save_output_marker(); !recorded) {
    pending_ = before;
    return recorded;
  }
  if (auto lowered = audio_->set_output_volume(id, 0.0f); !lowered) {
    pending_ = before;
    (void)save_output_marker();
    return lowered;
  }
  return {};
}

void EndpointRestores::restore_outputs() {
  std::lock_guard lock(lock_);
  // Last silenced, first put back: an output silenced twice ends at its first saved level.
  std::vector<EndpointRestore> kept;
  for (auto entry = pending_.rbegin(); entry != pending_.rend(); ++entry) {
    auto left = put_back(*entry);
    kept.insert(kept.begin(), left.begin(), left.end());
  }
  pending_ = std::move(kept);
  (void)save_output_marker();
}

} // namespace tessaly::devices::system_audio
