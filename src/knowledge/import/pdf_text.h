// The text of a PDF's pages laid out by the program itself from the glyph positions the PDF
// reader gives: a space where a word starts after a gap, a line feed where the text moves to
// another line, and an empty line (the end of a paragraph) where it moves back left by more
// than a line and a half.
#pragma once

#include "src/common/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::knowledge {

// A 2-D affine transform: (x, y) maps to (x·m11 + y·m21 + m31, x·m12 + y·m22 + m32).
struct Affine {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, m31 = 0, m32 = 0;
};

struct MediaBox {
  double llx = 0, lly = 0, urx = 0, ury = 0;
};

// Answers the text output of one page; a fresh writer for every page.
struct PageTextWriter {
  std::string text;
  double last_end = 0;          // x where the previous character ended
  double last_y = 0;            // y of the previous character
  Affine flip;                  // PDF user space (y up) to page space (origin top left, y down)
  std::uint32_t zero_width = 0; // zero-width characters since the current word began
  bool first_char = false;      // the next character starts a word

  void begin_page(const MediaBox &box);
  void begin_word() { first_char = true; }
  // `matrix` is the text-rendering matrix, `width` the glyph's advance in units of the font
  // size, `s` the character's text.
  void character(const Affine &matrix, double width, double font_size, std::string_view s);
};

// A PDF read into memory, opened with the empty user password when it is encrypted.
class PdfDocument;
struct PdfDocumentDeleter {
  void operator()(PdfDocument *document) const;
};
using PdfHandle = std::unique_ptr<PdfDocument, PdfDocumentDeleter>;

// "not a readable PDF: {}" with the reader's reason when it cannot be opened, or needs a
// password.
Result<PdfHandle, std::string> open_pdf(std::string bytes);
std::uint32_t pdf_page_count(const PdfDocument &document);

// What one PDF may cost the import: the reading of the pages' text may take this long,
// counted between pages.
inline constexpr std::chrono::seconds kPdfMostReadingTime{120};

struct PageTextBounds {
  std::function<bool()> stopping; // asked before every page; none: never
  std::chrono::steady_clock::duration most = kPdfMostReadingTime;
};

// What `pdf_page_texts` fails with when `stopping` said so.
inline constexpr std::string_view kPdfReadingStopped = "the reading was stopped";

// One text per page, page 1 first. A page the reader cannot process gives an empty text, so
// the pages after it keep their numbers; the document logs one line naming how many were
// skipped and the first one's reason. Fails when the reading runs past `bounds.most` or
// `bounds.stopping` says so before a page.
Result<std::vector<std::string>, std::string> pdf_page_texts(const PdfDocument &document,
                                                             const PageTextBounds &bounds = {});

} // namespace tessaly::knowledge
