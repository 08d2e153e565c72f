// The screenshot of capture_screen: `capture_screenshots` (the X11 capture through MIT-SHM,
// the blank check, the JPEG encoding and the Base64 text) beside the same grab written bare: a
// connection and shared-memory segment made once, XShmGetImage and libjpeg-turbo encoding the
// server's pixels as they are, with the same JPEG settings. capture_screen's 250 ms pause
// while the windows go is not timed: it is a wait, not work. The root window gets a picture
// with detail first, so the JPEG is not that of a flat screen. Run on a screen of the size to
// judge, e.g.
//   xvfb-run -a -s "-screen 0 2560x1440x24" build/tessaly_screen_capture_bench
#include "bench/ratio.h"
#include "src/knowledge/answers/screenshot.h"
#include "src/platform/linux/x11_screen_capture.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#undef Status
#undef None

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace {

// Soft gradients crossed by a grid of small high-contrast blocks, like windows of text.
void paint_root(Display *display) {
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  XImage *image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned long pixel = (x * 255 / width) << 16 | (y * 255 / height) << 8 | 128;
      if ((x / 6 + y / 14) % 5 == 0 && (y % 14) < 9) pixel = (x * y) % 3 ? 0x202020 : 0xf0f0f0;
      XPutPixel(image, x, y, pixel);
    }
  const Pixmap pixmap = XCreatePixmap(display, root, width, height, DefaultDepth(display, screen));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  XDestroyImage(image);
  XSync(display, False);
}

void BM_CaptureScreenshots(benchmark::State &state) {
  auto capture = tessaly::platform::linux_backend::make_x11_screen_capture();
  std::size_t size = 0;
  for (auto _ : state) {
    auto text = tessaly::knowledge::answers::capture_screenshots(*capture);
    if (!text) {
      state.SkipWithError(text.error().message.c_str());
      return;
    }
    size = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.counters["base64_bytes"] = static_cast<double>(size);
}

void BM_BareShmGrabAndEncode(benchmark::State &state) {
  Display *display = XOpenDisplay(nullptr);
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  XShmSegmentInfo info{};
  XImage *image =
      XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                      ZPixmap, nullptr, &info, width, height);
  info.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
  info.shmaddr = image->data = static_cast<char *>(shmat(info.shmid, nullptr, 0));
  shmctl(info.shmid, IPC_RMID, nullptr);
  info.readOnly = False;
  XShmAttach(display, &info);
  XSync(display, False);
  unsigned long size = 0;
  for (auto _ : state) {
    XShmGetImage(display, RootWindow(display, screen), image, 0, 0, AllPlanes);
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr errors{};
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    unsigned char *out = nullptr;
    size = 0;
    jpeg_mem_dest(&jpeg, &out, &size);
    jpeg.image_width = width;
    jpeg.image_height = height;
    jpeg.input_components = 4;
    jpeg.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, 80, TRUE);
    jpeg.density_unit = 0;
    for (int i = 0; i < jpeg.num_components; ++i)
      jpeg.comp_info[i].h_samp_factor = jpeg.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&jpeg, TRUE);
    while (jpeg.next_scanline < jpeg.image_height) {
      JSAMPROW row = reinterpret_cast<JSAMPROW>(image->data) +
                     std::size_t(jpeg.next_scanline) * image->bytes_per_line;
      jpeg_write_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.counters["jpeg_bytes"] = static_cast<double>(size);
  XShmDetach(display, &info);
  XSync(display, False);
  XDestroyImage(image);
  shmdt(info.shmaddr);
  XCloseDisplay(display);
}

BENCHMARK(BM_CaptureScreenshots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareShmGrabAndEncode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr || !XShmQueryExtension(display)) {
    std::fprintf(stderr, "screen capture bench: needs an X display with MIT-SHM (xvfb-run)\n");
    return 1;
  }
  std::printf("screen %dx%d\n", DisplayWidth(display, DefaultScreen(display)),
              DisplayHeight(display, DefaultScreen(display)));
  paint_root(display);
  // Held open to the end: the server resets, and loses the picture, when its last client goes.
  const int status = tessaly::bench::run_with_ratios(
      argc, argv, {{"BM_CaptureScreenshots", "BM_BareShmGrabAndEncode"}}, 5,
      tessaly::bench::Others::None);
  XCloseDisplay(display);
  return status;
}
