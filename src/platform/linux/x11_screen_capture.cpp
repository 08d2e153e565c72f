// The root window's primary monitor read into blue-green-red-x rows. The XImage is read with
// the format the server gave it (bits per pixel, byte order, channel masks, bytes per line);
// the usual 32-bit little-endian layout is copied row by row, any other pixel by pixel. Only
// 4 x width bytes of each row are read: the padding at a row's end never is.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#undef Status

#include "src/platform/linux/x11_screen_capture.h"

#include "src/platform/linux/portal_screenshot.h"
#include "src/platform/linux/x11_connection.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tessaly::platform::linux_backend {
namespace {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// RandR's primary output; without one, the first lit monitor when there are several; else the
// whole root window. Clipped to the root.
Rect primary_rect(Display *display, Window root) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  const Rect whole{0, 0, attributes.width, attributes.height};
  int events = 0, errors = 0;
  if (!XRRQueryExtension(display, &events, &errors)) return whole;
  XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, root);
  if (resources == nullptr) return whole;
  Rect found = whole;
  bool have = false;
  auto crtc_rect = [&](RRCrtc crtc) -> bool {
    XRRCrtcInfo *info = XRRGetCrtcInfo(display, resources, crtc);
    if (info == nullptr) return false;
    const bool lit = info->mode != None && info->width > 0 && info->height > 0;
    if (lit)
      found = Rect{info->x, info->y, static_cast<int>(info->width), static_cast<int>(info->height)};
    XRRFreeCrtcInfo(info);
    return lit;
  };
  if (const RROutput primary = XRRGetOutputPrimary(display, root); primary != None) {
    if (XRROutputInfo *output = XRRGetOutputInfo(display, resources, primary)) {
      if (output->crtc != None) have = crtc_rect(output->crtc);
      XRRFreeOutputInfo(output);
    }
  }
  if (!have) {
    int lit = 0;
    Rect first;
    for (int i = 0; i < resources->ncrtc; ++i)
      if (crtc_rect(resources->crtcs[i]) && lit++ == 0) first = found;
    found = lit > 1 ? first : whole;
  }
  XRRFreeScreenResources(resources);
  // Clipped to the root, which a monitor can hang over while the screen is being changed.
  const int right = std::min(found.x + found.width, whole.width);
  const int bottom = std::min(found.y + found.height, whole.height);
  found.x = std::max(found.x, 0);
  found.y = std::max(found.y, 0);
  found.width = right - found.x;
  found.height = bottom - found.y;
  return found;
}

// How far to shift a channel's value down, and its width in bits.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask)
      : shift(mask ? std::countr_zero(mask) : 0), bits(std::popcount(mask)) {}
  std::uint8_t read(std::uint32_t pixel, unsigned long mask) const {
    if (bits == 0) return 0;
    const std::uint32_t value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    const std::uint32_t top = (1u << bits) - 1;
    return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
  }
};

Result<ScreenImage> from_ximage(const XImage &image) {
  if (image.width <= 0 || image.height <= 0)
    return fail("Invalid screen dimensions: {}x{}", image.width, image.height);
  const int bytes_per_pixel = image.bits_per_pixel / 8;
  if (image.format != ZPixmap || image.bits_per_pixel % 8 != 0 || bytes_per_pixel < 2 ||
      bytes_per_pixel > 4)
    return fail("the screen's {} bits per pixel cannot be read", image.bits_per_pixel);
  ScreenImage out{.width = image.width,
                  .height = image.height,
                  .row_pitch = static_cast<std::uint32_t>(image.width) * 4,
                  .pixels = {}};
  out.pixels.resize(static_cast<std::size_t>(out.row_pitch) * out.height);
  const bool plain = image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
                     image.red_mask == 0xff0000 && image.green_mask == 0xff00 &&
                     image.blue_mask == 0xff;
  const Channel red(image.red_mask), green(image.green_mask), blue(image.blue_mask);
  for (int y = 0; y < image.height; ++y) {
    const auto *source =
        reinterpret_cast<const std::uint8_t *>(image.data) + std::size_t(y) * image.bytes_per_line;
    std::uint8_t *target = out.pixels.data() + std::size_t(y) * out.row_pitch;
    if (plain) {
      std::memcpy(target, source, out.row_pitch);
      continue;
    }
    for (int x = 0; x < image.width; ++x, source += bytes_per_pixel, target += 4) {
      std::uint32_t pixel = 0;
      for (int b = 0; b < bytes_per_pixel; ++b)
        pixel |= std::uint32_t(source[image.byte_order == LSBFirst ? b : bytes_per_pixel - 1 - b])
                 << (8 * b);
      target[0] = blue.read(pixel, image.blue_mask);
      target[1] = green.read(pixel, image.green_mask);
      target[2] = red.read(pixel, image.red_mask);
      target[3] = 0;
    }
  }
  return out;
}

// A shared-memory segment attached on both sides for one read; released in every case.
class SharedImage {
public:
  SharedImage(Display *display) : display_(display) {}
  ~SharedImage() {
    if (attached_) {
      XShmDetach(display_, &info_);
      XSync(display_, False);
    }
    if (image_) XDestroyImage(image_); // frees the XImage only: data is the segment's
    if (info_.shmaddr != nullptr && info_.shmaddr != reinterpret_cast<char *>(-1))
      shmdt(info_.shmaddr);
  }
  SharedImage(const SharedImage &) = delete;
  SharedImage &operator=(const SharedImage &) = delete;

  Result<ScreenImage> read(X11Connection &x, const Rect &rect) {
    const int screen = DefaultScreen(display_);
    image_ =
        XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                        ZPixmap, nullptr, &info_, rect.width, rect.height);
    if (image_ == nullptr) return fail("XShmCreateImage failed");
    info_.shmid =
        shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    if (info_.shmid < 0) return fail("shmget failed: {}", std::strerror(errno));
    info_.shmaddr = image_->data = static_cast<char *>(shmat(info_.shmid, nullptr, 0));
    // Marked for removal at once: it goes when both sides have detached, even after a crash.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (info_.shmaddr == reinterpret_cast<char *>(-1)) {
      image_->data = nullptr;
      return fail("shmat failed: {}", std::strerror(errno));
    }
    info_.readOnly = False;
    x.trap();
    XShmAttach(display_, &info_);
    if (const auto error = x.untrap()) return fail("XShmAttach failed: X error {}", *error);
    attached_ = true;
    x.trap();
    const bool got = XShmGetImage(display_, x.root(), image_, rect.x, rect.y, AllPlanes);
    if (const auto error = x.untrap(); error || !got)
      return fail("XShmGetImage failed{}", error ? ": X error " + std::to_string(*error) : "");
    return from_ximage(*image_);
  }

private:
  Display *display_;
  XShmSegmentInfo info_{};
  XImage *image_ = nullptr;
  bool attached_ = false;
};

Result<ScreenImage> read_with_get_image(X11Connection &x, const Rect &rect) {
  x.trap();
  XImage *image =
      XGetImage(x.display(), x.root(), rect.x, rect.y, rect.width, rect.height, AllPlanes, ZPixmap);
  const auto error = x.untrap();
  if (image == nullptr || error) {
    if (image) XDestroyImage(image);
    return fail("XGetImage failed{}", error ? ": X error " + std::to_string(*error) : "");
  }
  auto read = from_ximage(*image);
  XDestroyImage(image);
  return read;
}

bool wayland_session() {
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0';
}

class X11ScreenCapture final : public ScreenCapture {
public:
  explicit X11ScreenCapture(ScreenCaptureOptions options) : options_(options) {}

  std::string_view direct_name() const override { return "X11"; }
  std::string_view service_name() const override { return "portal"; }

  Result<ScreenImage> capture_direct() override {
    auto x = X11Connection::open();
    if (!x) return fail("cannot open the X display: {}", x.error().message);
    Display *display = (*x)->display();
    const Rect rect = primary_rect(display, (*x)->root());
    if (rect.width <= 0 || rect.height <= 0)
      return fail("Invalid screen dimensions: {}x{}", rect.width, rect.height);
    if (options_.shared_memory && XShmQueryExtension(display)) {
      SharedImage shared(display);
      if (auto read = shared.read(**x, rect)) return read;
      // A server that offers the extension but cannot share with us (another host, another
      // IPC namespace) is read the plain way.
    }
    return read_with_get_image(**x, rect);
  }

  Result<ScreenImage> capture_through_service() override {
    if (!wayland_session())
      return fail("not a Wayland session (WAYLAND_DISPLAY is not set), so the desktop's "
                  "screenshot portal is not asked");
    return portal_screenshot();
  }

private:
  ScreenCaptureOptions options_;
};

} // namespace

std::unique_ptr<ScreenCapture> make_x11_screen_capture(ScreenCaptureOptions options) {
  return std::make_unique<X11ScreenCapture>(options);
}

} // namespace tessaly::platform::linux_backend
