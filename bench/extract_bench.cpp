// Text extraction of a 200-page PDF (written once with cairo, 40 lines of text a page) through
// the import's `document_blocks`, beside poppler's own pdftotext run as a process on the same
// file, writing its text to a file. The two run interleaved, each first in every other round;
// the medians and the median of the rounds' ratios are printed.
//   tessaly_extract_bench [rounds]   (default 9)
#include "src/knowledge/import/extract.h"
#include "tests/knowledge/document_files.h"
#include "tests/support/temp_dir.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tessaly;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<knowledge::testing::PdfPage> pages() {
  const std::vector<std::string> words = {"quarterly", "planning", "review", "customer",
                                          "support",   "refund",   "policy", "the",
                                          "team",      "agreed",   "to",     "ship"};
  std::vector<knowledge::testing::PdfPage> out(200);
  std::size_t n = 0;
  for (auto &page : out) {
    for (int line = 0; line < 40; ++line) {
      std::string text;
      for (int w = 0; w < 10; ++w)
        text += (w ? " " : "") + words[n++ % words.size()];
      // A paragraph break every eight lines.
      page.push_back({.x = 72, .y = 72.0 + line * 15 + (line / 8) * 10, .size = 11, .text = text});
    }
  }
  return out;
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  testing::TempDir dir;
  const auto pdf = dir / "long.pdf";
  knowledge::testing::write_pdf(pdf, pages());
  const std::string command =
      fmt::format("pdftotext -q '{}' '{}'", pdf.string(), (dir / "long.txt").string());

  auto ours = [&] {
    const auto start = Clock::now();
    auto blocks = knowledge::document_blocks(pdf, knowledge::DocumentKind::Pdf);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!blocks || blocks->empty()) {
      std::fprintf(stderr, "extract_bench: no text read\n");
      std::exit(1);
    }
    return ms;
  };
  auto theirs = [&] {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "extract_bench: pdftotext failed\n");
      std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  ours(); // warm the file cache and the fonts once
  theirs();
  std::vector<double> our_ms, their_ms, ratios;
  for (int round = 0; round < rounds; ++round) {
    double a = 0, b = 0;
    if (round % 2 == 0) {
      a = ours();
      b = theirs();
    } else {
      b = theirs();
      a = ours();
    }
    our_ms.push_back(a);
    their_ms.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("document_blocks, 200 pages: median %.1f ms\n", median(our_ms));
  std::printf("pdftotext process, same file: median %.1f ms\n", median(their_ms));
  std::printf("ratio (median of rounds): %.2f (target at most 1.5)\n", median(ratios));
  return 0;
}
