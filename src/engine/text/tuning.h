// The engine's constants in one process-wide record, and the names of the machine's hardware
// classes (src/recognition/hardware.h works the class out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaly::engine {

struct EngineTuning {
  std::uint64_t vad_preroll_frames = 15;
  std::uint64_t vad_hangover_frames = 15;
  std::uint64_t vad_onset_frames = 2;
  float cluster_merge_threshold = 0.55f;
  float speaker_match_min_s = 1.5f;
  float speaker_match_margin = 0.05f;
  float speaker_match_min_similarity = 0.5f;
  float min_cluster_size = 4.0f;
  float min_cluster_fraction = 0.02f;
  float vad_threshold = 0.3f;
  float max_window_s = 20.0f;
  float cut_search_s = 2.0f;
  float bleed_quiet_db = -40.0f;
  float bleed_margin_db = 10.0f;
  float bleed_floor_db = -45.0f;
  float max_no_speech_prob = 0.6f;
  float silence_db = -52.0f;
};

const EngineTuning &engine_tuning();

// Reported as "apple_silicon", "gpu" or "cpu_only".
enum class HardwareClass : std::uint8_t { AppleSilicon = 0, Gpu = 1, CpuOnly = 2 };

std::string_view hardware_class_name(HardwareClass hardware);
// "gpu" when at least one such device exists, else "cpu_only" (never "apple_silicon").
HardwareClass hardware_class_for_devices(std::size_t gpu_devices);

} // namespace tessaly::engine
