// Where the voice bar sits and where its pill is, as pure functions of the window, the pointer
// and the monitors: the window's bottom edge 24 logical pixels above the bottom of a monitor's
// work area, centred; the pill drawn at the bottom centre of the window, its size by state.
// All positions are physical pixels; sizes given in logical pixels are scaled.
#pragma once

#include "src/dictation/voice_bar/state.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaly::dictation {

struct WorkArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const WorkArea &) const = default;
};

struct MonitorInfo {
  WorkArea bounds; // the whole monitor
  WorkArea work;   // without panels and docks
  double scale = 1.0;
};

struct PointerPosition {
  double x = 0, y = 0;
  bool operator==(const PointerPosition &) const = default;
};

struct WindowFrame {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

struct PixelSize {
  std::uint32_t width = 0, height = 0;
};

struct Position {
  std::int32_t x = 0, y = 0;
  bool operator==(const Position &) const = default;
};

// The window's logical size: 460 x 52, or 460 x 150 while the "unpasted" card shows.
PixelSize voice_bar_window_size(bool unpasted);

struct PillSize {
  double width = 0, height = 0;
};

// The pill of the current state; none when the state draws no pill.
std::optional<PillSize> pill_size(VoiceBarState current, VoiceBarState previous,
                                  bool previous_hover);

// Whether the pointer lies over the pill (edges included).
bool pill_hovered(PointerPosition pointer, WindowFrame window, double scale, PillSize pill);

// The pill as whole pixels in the window's own coordinates, rounded outward so the area that
// takes clicks covers every pixel of it.
struct PillArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const PillArea &) const = default;
};
PillArea pill_area(PixelSize window, PillSize pill);

// A box the bar's page draws, in the window's logical pixels, its corners rounded by `radius`
// (a pill's is half its height).
struct DrawnBox {
  double x = 0, y = 0, width = 0, height = 0, radius = 0;
};

// The pixels the boxes cover, as rectangles of whole pixels within the window: a pixel counts
// when its centre lies inside a box, so the rounded ends follow the drawing row by row. Rows
// of equal span are joined.
std::vector<PillArea> drawn_parts(std::span<const DrawnBox> boxes, PixelSize window);

// Where the window goes on the monitor: its size converted to the monitor's scale (unchanged
// when the window's own scale is not known), centred on the work area, bottom 24 logical
// pixels above the area's bottom.
Position voice_bar_position(PixelSize window_size, std::optional<double> window_scale,
                            const MonitorInfo &monitor);

// The monitor whose bounds hold the point, else none.
std::optional<MonitorInfo> monitor_at(std::span<const MonitorInfo> monitors, PointerPosition at);

// The states in which the bar takes clicks over its pill only.
bool is_clickable_state(VoiceBarState state);

} // namespace tessaly::dictation
