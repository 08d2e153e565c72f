// The arithmetic follows the window system's integers: sizes rounded to the nearest pixel and
// held in 32 bits, the centring done in signed 32-bit arithmetic truncating toward zero.
#include "src/dictation/voice_bar/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaly::dictation {
namespace {

// Computes where the voice bar's window goes and which of its pixels belong to the pill. pill_size
// picks a logical size from the state; pill_hovered tests it against the pointer on the screen,
// while pill_area and drawn_parts work inside the window. For placement, monitor_at finds a
// monitor and voice_bar_position sets the window on it. Results depend on the arguments alone.
// to_pixels and to_i32 limit values before converting, since casting an out-of-range double is
// undefined; NaN becomes 0.
std::uint32_t to_pixels(double value) {
  if (!(value > 0)) return 0;
  const double rounded = std::round(value);
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

// NaN is handled first because `clamp` would let it through. The cast drops the fraction, unlike
// to_pixels, which rounds.
std::int32_t to_i32(double value) {
  if (std::isnan(value)) return 0;
  value = std::clamp(value, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                     static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(value);
}

} // namespace

// Window and pill are both placed from their bottom edge, so the taller size makes room above the
// pill.
PixelSize voice_bar_window_size(bool unpasted) {
  return {.width = 460, .height = unpasted ? 150u : 52u};
}

std::optional<PillSize> pill_size(VoiceBarState current, VoiceBarState previous,
                                  bool previous_hover) {
  switch (current) {
  case VoiceBarState::Holding:
  case VoiceBarState::HandsFree:
  case VoiceBarState::Ending:
  case VoiceBarState::Recording: return PillSize{126, 27};
  // The previous state must be idle too: a hover over the 126 wide pill of another state may lie
  // well outside the idle one and mustn't open it.
  case VoiceBarState::Idle:
    // A hovered idle pill opens up; it keeps the larger area while the pointer stays.
    if (previous_hover && previous == VoiceBarState::Idle) return PillSize{70.5, 27};
    return PillSize{48, 12};
  default: return std::nullopt;
  }
}

// The window frame is already physical, so only the pill is scaled. At scale 1, a window at 730,
// 1000 of 460 x 52 has its 48 x 12 pill from 936 to 984 across and 1040 to 1052 down.
bool pill_hovered(PointerPosition pointer, WindowFrame window, double scale, PillSize pill) {
  const double width = pill.width * scale;
  const double height = pill.height * scale;
  const double left = window.x + (static_cast<double>(window.width) - width) / 2;
  const double top = window.y + static_cast<double>(window.height) - height;
  return left <= pointer.x && pointer.x <= left + width && top <= pointer.y &&
         pointer.y <= top + height;
}

// Takes no scale, so both sizes must be in the same unit. For 460 x 52 and a 70.5 x 27 pill, left
// is 194.75 and the right edge 265.25, giving x 194, width 72, y 25 and height 27. A pill larger
// than the window is cut to it.
PillArea pill_area(PixelSize window, PillSize pill) {
  const double left = (static_cast<double>(window.width) - pill.width) / 2;
  const double top = static_cast<double>(window.height) - pill.height;
  const double x = std::floor(std::max(left, 0.0));
  const double y = std::floor(std::max(top, 0.0));
  const double right = std::min(std::ceil(left + pill.width), static_cast<double>(window.width));
  return {.x = static_cast<std::int32_t>(x),
          .y = static_cast<std::int32_t>(y),
          .width = to_pixels(right - x),
          .height = to_pixels(static_cast<double>(window.height) - y)};
}

namespace {

// The box's rows in whole pixels, each as the span of pixel centres inside the rounded box.
void add_rows(const DrawnBox &box, PixelSize window, std::vector<PillArea> &out) {
  // The negated comparisons also reject NaN. Such a box adds nothing, and the others are still
  // drawn.
  if (!std::isfinite(box.x) || !std::isfinite(box.y) || !(box.width > 0) || !(box.height > 0) ||
      !std::isfinite(box.width) || !std::isfinite(box.height))
    return;
  // Beyond half the shorter side the corner arcs would overlap; a radius that isn't finite means
  // square corners.
  const double r = std::clamp(std::isfinite(box.radius) ? box.radius : 0.0, 0.0,
                              std::min(box.width, box.height) / 2);
  const double bottom = box.y + box.height;
  const double first_row = std::max(std::floor(box.y), 0.0);
  const double end_row = std::min(std::ceil(bottom), static_cast<double>(window.height));
  for (double row = first_row; row < end_row; ++row) {
    const double centre = row + 0.5;
    if (centre < box.y || centre > bottom) continue;
    double dy = 0;
    if (centre < box.y + r) dy = box.y + r - centre;
    if (centre > bottom - r) dy = centre - (bottom - r);
    // `dy` is the height of the row's centre above or below the corner circle's centre, 0 between
    // the corners. With r 6, the top row of a 12 high pill has dy 5.5 and an inset of about 3.6.
    // `max` keeps a rounding error from giving the root of a negative number.
    const double inset = r - std::sqrt(std::max(r * r - dy * dy, 0.0));
    // Pixel n has its centre at n + 0.5, hence the half taken off at both ends. With that inset, a
    // box from 206 to 254 covers pixels 210 to 249.
    const double first = std::max(std::ceil(box.x + inset - 0.5), 0.0);
    const double last = std::min(std::floor(box.x + box.width - inset - 0.5),
                                 static_cast<double>(window.width) - 1);
    // No pixel centre falls inside, or the span lies outside the window; going on could cast a
    // negative width to unsigned.
    if (last < first) continue;
    const PillArea span{.x = static_cast<std::int32_t>(first),
                        .y = static_cast<std::int32_t>(row),
                        .width = static_cast<std::uint32_t>(last - first + 1),
                        .height = 1};
    // Only the latest rectangle is compared, and it may come from the box before, so order matters
    // for joining. Overlapping boxes can give overlapping rectangles.
    PillArea *above = out.empty() ? nullptr : &out.back();
    if (above && above->x == span.x && above->width == span.width &&
        above->y + static_cast<std::int32_t>(above->height) == span.y)
      ++above->height;
    else
      out.push_back(span);
  }
}

} // namespace

std::vector<PillArea> drawn_parts(std::span<const DrawnBox> boxes, PixelSize window) {
  std::vector<PillArea> out;
  for (const DrawnBox &box : boxes)
    add_rows(box, window, out);
  return out;
}

Position voice_bar_position(PixelSize window_size, std::optional<double> window_scale,
                            const MonitorInfo &monitor) {
  PixelSize size = window_size;
  // Dividing by the window's scale gives the logical size: 460 x 52 at scale 1 becomes 690 x 78 on
  // a monitor at 1.5. The test also prevents a division by zero.
  if (window_scale && *window_scale > 0) {
    size.width = to_pixels(window_size.width / *window_scale * monitor.scale);
    size.height = to_pixels(window_size.height / *window_scale * monitor.scale);
  }
  // Widened to signed 64 bits because a window wider than the work area gives a negative
  // difference, which would wrap in unsigned arithmetic; the window then sticks out on both sides.
  const auto work_width = static_cast<std::int64_t>(monitor.work.width);
  const auto x = static_cast<std::int32_t>(
      monitor.work.x + (work_width - static_cast<std::int64_t>(size.width)) / 2);
  const std::int32_t margin = to_i32(24 * monitor.scale);
  const auto y = static_cast<std::int32_t>(static_cast<std::int64_t>(monitor.work.y) +
                                           static_cast<std::int64_t>(monitor.work.height) -
                                           (static_cast<std::int64_t>(size.height) + margin));
  return {.x = x, .y = y};
}

// Right and bottom edges are excluded, so x 1920 between two 1920 wide monitors belongs to the
// second. The sums are done in double, as adding an unsigned width to a negative x would wrap. If
// bounds overlap, the first in the list wins.
std::optional<MonitorInfo> monitor_at(std::span<const MonitorInfo> monitors, PointerPosition at) {
  for (const MonitorInfo &monitor : monitors) {
    const WorkArea &w = monitor.bounds;
    if (at.x >= w.x && at.x < static_cast<double>(w.x) + w.width && at.y >= w.y &&
        at.y < static_cast<double>(w.y) + w.height)
      return monitor;
  }
  return std::nullopt;
}

// Holding is left out although pill_size gives it a pill.
bool is_clickable_state(VoiceBarState state) {
  return state == VoiceBarState::HandsFree || state == VoiceBarState::Ending ||
         state == VoiceBarState::Recording || state == VoiceBarState::Idle;
}

} // namespace tessaly::dictation
