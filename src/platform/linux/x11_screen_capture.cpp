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

#include "src/common/timer.h"
#include "src/platform/linux/portal_screenshot.h"
#include "src/platform/linux/x11_connection.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// The usual layout is handed on in place, kept alive by `holder`; any other is converted.
Result<ScreenImage> from_ximage(const XImage &image, std::shared_ptr<const void> holder) {
  if (image.width <= 0 || image.height <= 0)
    return fail("Invalid screen dimensions: {}x{}", image.width, image.height);
  const int bytes_per_pixel = image.bits_per_pixel / 8;
  if (image.format != ZPixmap || image.bits_per_pixel % 8 != 0 || bytes_per_pixel < 2 ||
      bytes_per_pixel > 4)
    return fail("the screen's {} bits per pixel cannot be read", image.bits_per_pixel);
  const bool plain = image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
                     image.red_mask == 0xff0000 && image.green_mask == 0xff00 &&
                     image.blue_mask == 0xff && image.bytes_per_line >= image.width * 4;
  if (plain) {
    const auto *data = reinterpret_cast<const std::uint8_t *>(image.data);
    return ScreenImage{.width = image.width,
                       .height = image.height,
                       .row_pitch = static_cast<std::uint32_t>(image.bytes_per_line),
                       .pixels = {},
                       .holder = std::move(holder),
                       .held = std::span(data, std::size_t(image.bytes_per_line) * image.height)};
  }
  ScreenImage out{.width = image.width,
                  .height = image.height,
                  .row_pitch = static_cast<std::uint32_t>(image.width) * 4,
                  .pixels = {},
                  .holder = {},
                  .held = {}};
  out.pixels.resize(static_cast<std::size_t>(out.row_pitch) * out.height);
  const Channel red(image.red_mask), green(image.green_mask), blue(image.blue_mask);
  for (int y = 0; y < image.height; ++y) {
    const auto *source =
        reinterpret_cast<const std::uint8_t *>(image.data) + std::size_t(y) * image.bytes_per_line;
    std::uint8_t *target = out.pixels.data() + std::size_t(y) * out.row_pitch;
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

  // The segment for pictures of `width` x `height`, attached on both sides.
  Status make(X11Connection &x, int width, int height) {
    const int screen = DefaultScreen(display_);
    image_ =
        XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                        ZPixmap, nullptr, &info_, width, height);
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
    return {};
  }
  bool fits(const Rect &rect) const {
    return image_ && image_->width == rect.width && image_->height == rect.height;
  }
  // The server's copy into the segment; the image still needs the segment to be read.
  Status read(X11Connection &x, const Rect &rect) {
    x.trap();
    const bool got = XShmGetImage(display_, x.root(), image_, rect.x, rect.y, AllPlanes);
    if (const auto error = x.untrap(); error || !got)
      return fail("XShmGetImage failed{}", error ? ": X error " + std::to_string(*error) : "");
    return {};
  }
  const XImage &image() const { return *image_; }

private:
  Display *display_;
  XShmSegmentInfo info_{};
  XImage *image_ = nullptr;
  bool attached_ = false;
};

// The connection and the segment, released together when the picture is no longer read,
// the segment first.
struct SharedGrab {
  std::unique_ptr<X11Connection> x;
  SharedImage shared;
  explicit SharedGrab(std::unique_ptr<X11Connection> connection)
      : x(std::move(connection)), shared(x->display()) {}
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
  // The image's memory is its own, not the connection's: it outlives the connection.
  const std::shared_ptr<XImage> held(image, [](XImage *i) { XDestroyImage(i); });
  return from_ximage(*held, held);
}

bool wayland_session() {
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0';
}

// The last connection and segment, kept for the next capture for a while after a picture is
// done with: a screen answer takes its pictures one after the other, and a fresh segment of a
// whole screen costs both sides a page fault per page. A capture takes the kept one for itself,
// so two at once never share; a segment of another size is dropped.
class GrabPool : public std::enable_shared_from_this<GrabPool> {
public:
  static constexpr std::chrono::seconds kKeep{30};

  std::unique_ptr<SharedGrab> take() {
    std::lock_guard lock(mutex_);
    ++generation_;
    return std::move(kept_);
  }

  // The picture's holder: gives the grab back to the pool when the picture goes.
  std::shared_ptr<const void> holder(std::unique_ptr<SharedGrab> grab) {
    return std::shared_ptr<SharedGrab>(grab.release(), [pool = weak_from_this()](SharedGrab *raw) {
      std::unique_ptr<SharedGrab> owned(raw);
      if (auto live = pool.lock()) live->give_back(std::move(owned));
    });
  }

private:
  void give_back(std::unique_ptr<SharedGrab> grab) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      if (kept_) return; // another capture's is kept already
      kept_ = std::move(grab);
      generation = ++generation_;
    }
    // Replacing the timer joins the one before; its callback takes only `mutex_`, not held here.
    std::lock_guard lock(timer_mutex_);
    release_ = Timer::once("screen capture release", kKeep, [pool = weak_from_this(), generation] {
      if (auto live = pool.lock()) live->drop(generation);
    });
  }
  void drop(std::uint64_t generation) {
    std::unique_ptr<SharedGrab> dropped;
    std::lock_guard lock(mutex_);
    if (generation == generation_) dropped = std::move(kept_);
  }

  std::mutex mutex_;
  std::unique_ptr<SharedGrab> kept_;
  std::uint64_t generation_ = 0;
  std::mutex timer_mutex_;
  Timer release_;
};

class X11ScreenCapture final : public ScreenCapture {
  // The picture in the grab's segment, which goes back to the pool when the picture goes.
  Result<ScreenImage> read_shared(std::unique_ptr<SharedGrab> grab) {
    const XImage &image = grab->shared.image();
    return from_ximage(image, pool_->holder(std::move(grab)));
  }

public:
  explicit X11ScreenCapture(ScreenCaptureOptions options) : options_(options) {}

  std::string_view direct_name() const override { return "X11"; }
  std::string_view service_name() const override { return "portal"; }

  Result<ScreenImage> capture_direct() override {
    if (options_.shared_memory)
      if (auto grab = pool_->take()) {
        const Rect rect = primary_rect(grab->x->display(), grab->x->root());
        if (grab->shared.fits(rect) && grab->shared.read(*grab->x, rect))
          return read_shared(std::move(grab));
      }
    auto x = X11Connection::open();
    if (!x) return fail("cannot open the X display: {}", x.error().message);
    Display *display = (*x)->display();
    const Rect rect = primary_rect(display, (*x)->root());
    if (rect.width <= 0 || rect.height <= 0)
      return fail("Invalid screen dimensions: {}x{}", rect.width, rect.height);
    if (options_.shared_memory && XShmQueryExtension(display)) {
      auto grab = std::make_unique<SharedGrab>(std::move(*x));
      if (grab->shared.make(*grab->x, rect.width, rect.height) && grab->shared.read(*grab->x, rect))
        return read_shared(std::move(grab));
      // A server that offers the extension but cannot share with us (another host, another
      // IPC namespace) is read the plain way.
      return read_with_get_image(*grab->x, rect);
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
  std::shared_ptr<GrabPool> pool_ = std::make_shared<GrabPool>();
};

} // namespace

std::unique_ptr<ScreenCapture> make_x11_screen_capture(ScreenCaptureOptions options) {
  return std::make_unique<X11ScreenCapture>(options);
}

} // namespace tessaly::platform::linux_backend
