// PDF pages through poppler's C++ interface. Its text list gives each text box (one word as the
// reader found it) with every glyph's box in page space (origin top left, y down) and the
// box's font size; those are handed to the writer as the reader's callbacks would have been:
// the start of a word per box, then one character per glyph with a text-rendering matrix that
// carries the glyph's bottom-left corner back into PDF user space, the font size as the matrix
// scale and the glyph's width in units of that size. The writer then lays the page out by its
// own rules. The reader's complaints arrive through its one process-wide error callback, so
// they are gathered per thread while that thread reads a document.
#include "src/knowledge/import/pdf_text.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace tessaly::knowledge {

class PdfDocument {
public:
  std::string bytes; // the reader keeps pointing into them
  std::unique_ptr<poppler::document> document;
};

void PdfDocumentDeleter::operator()(PdfDocument *document) const {
  delete document;
}

namespace {

constexpr Logger logger{"knowledge"};

thread_local std::vector<std::string> *reader_errors = nullptr;

void on_reader_error(const std::string &message, void *) {
  if (reader_errors != nullptr) reader_errors->push_back(message);
}

// Collects what the reader reports on this thread while it lives.
class ReaderErrors {
public:
  ReaderErrors() {
    static std::once_flag installed;
    std::call_once(installed, [] { poppler::set_debug_error_function(on_reader_error, nullptr); });
    previous_ = reader_errors;
    reader_errors = &errors_;
  }
  ~ReaderErrors() { reader_errors = previous_; }
  ReaderErrors(const ReaderErrors &) = delete;
  ReaderErrors &operator=(const ReaderErrors &) = delete;

  bool any() const { return !errors_.empty(); }
  std::string text(std::string_view otherwise) const {
    return errors_.empty() ? std::string(otherwise) : errors_.front();
  }

private:
  std::vector<std::string> errors_;
  std::vector<std::string> *previous_ = nullptr;
};

// UTF-16 units of a text box, one character (a surrogate pair is one) per glyph.
void write_box(PageTextWriter &writer, const poppler::text_box &box, double page_height) {
  writer.begin_word();
  const poppler::ustring units = box.text();
  const double font_size = box.get_font_size();
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    std::size_t glyph = i;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) {
      const char32_t low = units[i + 1];
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    std::string s;
    text::append_utf8(s, c);
    const poppler::rectf glyph_box = box.char_bbox(glyph);
    const double width = font_size > 0 ? glyph_box.width() / font_size : 0;
    const Affine matrix{.m31 = glyph_box.left(), .m32 = page_height - glyph_box.bottom()};
    writer.character(matrix, width, font_size, s);
  }
}

} // namespace

void PageTextWriter::begin_page(const MediaBox &box) {
  last_end = 100000.0;
  flip = Affine{.m11 = 1, .m12 = 0, .m21 = 0, .m22 = -1, .m31 = 0, .m32 = box.ury - box.lly};
}

void PageTextWriter::character(const Affine &t, double width, double font_size,
                               std::string_view s) {
  const double x = t.m31 * flip.m11 + t.m32 * flip.m21 + flip.m31;
  const double y = t.m31 * flip.m12 + t.m32 * flip.m22 + flip.m32;
  const double size = std::sqrt(((t.m11 + t.m21) * font_size) * ((t.m12 + t.m22) * font_size));
  if (first_char) {
    const double rise = std::fabs(y - last_y);
    if (rise > 1.5 * size) text += '\n';
    if (x < last_end && rise > 0.5 * size) text += '\n';
    if (x > last_end + (0.6 * zero_width + 0.1) * size) text += ' ';
    zero_width = 0;
  }
  text += s;
  if (width == 0 && s != " ") ++zero_width;
  first_char = false;
  last_y = y;
  last_end = x + width * size;
}

Result<PdfHandle, std::string> open_pdf(std::string bytes) {
  ReaderErrors errors;
  PdfHandle pdf(new PdfDocument{.bytes = std::move(bytes), .document = nullptr});
  // Encrypted files open with the empty user password; one that needs another stays locked.
  pdf->document.reset(poppler::document::load_from_raw_data(
      pdf->bytes.data(), static_cast<int>(pdf->bytes.size()), std::string(), std::string()));
  if (!pdf->document)
    return tl::unexpected(
        fmt::format("not a readable PDF: {}", errors.text("the file is not a PDF or is damaged")));
  if (pdf->document->is_locked())
    return tl::unexpected(
        fmt::format("not a readable PDF: {}", errors.text("it needs a password to open")));
  return pdf;
}

std::uint32_t pdf_page_count(const PdfDocument &pdf) {
  return static_cast<std::uint32_t>(std::max(0, pdf.document->pages()));
}

std::vector<std::string> pdf_page_texts(const PdfDocument &pdf) {
  std::vector<std::string> texts;
  const std::uint32_t pages = pdf_page_count(pdf);
  for (std::uint32_t n = 1; n <= pages; ++n) {
    ReaderErrors errors;
    std::unique_ptr<poppler::page> page(pdf.document->create_page(static_cast<int>(n - 1)));
    std::vector<poppler::text_box> boxes;
    if (page) boxes = page->text_list(poppler::page::text_list_include_font);
    if (!page || errors.any()) {
      // One damaged page does not cost the reader the rest of the document.
      logger.warn("knowledge: page {} of the PDF could not be read, skipped: {}", n,
                  errors.text("the page is missing"));
      texts.emplace_back();
      continue;
    }
    const poppler::rectf media = page->page_rect(poppler::media_box);
    PageTextWriter writer;
    writer.begin_page(
        {.llx = media.left(), .lly = media.top(), .urx = media.right(), .ury = media.bottom()});
    const double height = media.height();
    for (const poppler::text_box &box : boxes)
      write_box(writer, box, height);
    texts.push_back(std::move(writer.text));
  }
  return texts;
}

} // namespace tessaly::knowledge
