// PDF pages through poppler's GLib interface. For each page it gives the page's text (words
// apart by the separators it inserts), one box per character of that text in page space
// (origin top left, y down) and the font size of each run of characters; those are handed to
// the writer as the reader's callbacks would have been: the start of a word after each
// separator (the separators themselves are the reader's guesses, not glyphs, and are not
// passed on), then one character per glyph with a text-rendering matrix that carries the
// glyph's bottom-left corner back into PDF user space, the font size as the matrix scale and
// the glyph's width in units of that size. The writer then lays the page out by its own rules.
// The reader's complaints arrive on GLib's log under its own domain, so they are gathered per
// thread while that thread reads a page.
#include "src/knowledge/import/pdf_text.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <glib.h>
#include <poppler.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace tessaly::knowledge {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

class PdfDocument {
public:
  std::string bytes; // the reader keeps pointing into them, so they go last
  std::unique_ptr<PopplerDocument, GObjectUnref> document;
};

void PdfDocumentDeleter::operator()(PdfDocument *document) const {
  delete document;
}

namespace {

constexpr Logger logger{"knowledge"};

thread_local std::vector<std::string> *reader_errors = nullptr;

void on_reader_message(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
  if (message == nullptr) return;
  const std::string_view text(message);
  // Warnings are the reader coping with a file; errors are what it could not read.
  if (text.starts_with("Syntax warning")) return;
  if (reader_errors != nullptr) reader_errors->emplace_back(text);
}

// Collects what the reader reports on this thread while it lives.
class ReaderErrors {
public:
  ReaderErrors() {
    static std::once_flag installed;
    std::call_once(installed, [] {
      g_log_set_handler("Poppler", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), on_reader_message,
                        nullptr);
    });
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

struct FontRuns {
  GList *list = nullptr;
  ~FontRuns() { poppler_page_free_text_attributes(list); }
};

// The page's characters through the writer; false when the reader's text and its boxes do not
// line up, which it never should.
bool write_page(PageTextWriter &writer, PopplerPage *page, double page_height) {
  std::unique_ptr<char, decltype(&g_free)> text(poppler_page_get_text(page), &g_free);
  PopplerRectangle *boxes = nullptr;
  guint box_count = 0;
  if (!poppler_page_get_text_layout(page, &boxes, &box_count)) return text == nullptr || *text == 0;
  std::unique_ptr<PopplerRectangle, decltype(&g_free)> owned_boxes(boxes, &g_free);
  FontRuns runs{poppler_page_get_text_attributes(page)};
  GList *run = runs.list;
  const std::string_view chars(text ? text.get() : "");
  std::size_t position = 0;
  bool word_start = true;
  for (guint index = 0; position < chars.size(); ++index) {
    const text::CodePoint c = text::code_point_at(chars, position);
    const std::string_view s = chars.substr(position, c.length);
    position += c.length;
    if (index >= box_count) return false;
    if (c.value == ' ' || c.value == '\n') {
      word_start = true;
      continue;
    }
    while (run != nullptr &&
           static_cast<PopplerTextAttributes *>(run->data)->end_index < static_cast<gint>(index))
      run = run->next;
    const double font_size =
        run != nullptr ? static_cast<PopplerTextAttributes *>(run->data)->font_size : 0;
    if (word_start) writer.begin_word();
    word_start = false;
    const PopplerRectangle &box = boxes[index];
    const double width = font_size > 0 ? (box.x2 - box.x1) / font_size : 0;
    writer.character({.m31 = box.x1, .m32 = page_height - box.y2}, width, font_size, s);
  }
  return true;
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
  GBytes *data = g_bytes_new_static(pdf->bytes.data(), pdf->bytes.size());
  GError *error = nullptr;
  // Without a password the standard security handler tries the empty user password, so an
  // encrypted file that needs none opens and one that needs a password fails here. (Given ""
  // instead, this poppler retries a refused password over a stream it has already released.)
  pdf->document.reset(poppler_document_new_from_bytes(data, nullptr, &error));
  g_bytes_unref(data);
  if (!pdf->document) {
    std::string reason = error != nullptr ? error->message : errors.text("the file is damaged");
    if (error != nullptr) g_error_free(error);
    return tl::unexpected(fmt::format("not a readable PDF: {}", reason));
  }
  return pdf;
}

std::uint32_t pdf_page_count(const PdfDocument &pdf) {
  return static_cast<std::uint32_t>(std::max(0, poppler_document_get_n_pages(pdf.document.get())));
}

Result<std::vector<std::string>, std::string> pdf_page_texts(const PdfDocument &pdf,
                                                             const PageTextBounds &bounds) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> texts;
  const std::uint32_t pages = pdf_page_count(pdf);
  std::uint32_t skipped = 0;
  std::string first_skipped;
  for (std::uint32_t n = 1; n <= pages; ++n) {
    if (bounds.stopping && bounds.stopping())
      return tl::unexpected(std::string(kPdfReadingStopped));
    if (std::chrono::steady_clock::now() - started > bounds.most)
      return tl::unexpected(fmt::format(
          "not a readable PDF: reading its text took too long, stopped at page {} of {}", n,
          pages));
    ReaderErrors errors;
    std::unique_ptr<PopplerPage, GObjectUnref> page(
        poppler_document_get_page(pdf.document.get(), static_cast<int>(n - 1)));
    PageTextWriter writer;
    bool read = false;
    if (page) {
      double width = 0;
      double height = 0;
      poppler_page_get_size(page.get(), &width, &height);
      writer.begin_page({.llx = 0, .lly = 0, .urx = width, .ury = height});
      read = write_page(writer, page.get(), height);
    }
    if (!read || errors.any()) {
      // One damaged page does not cost the reader the rest of the document.
      if (skipped++ == 0)
        first_skipped = fmt::format(
            "page {}: {}", n,
            errors.text(page ? "its text could not be laid out" : "the page is missing"));
      texts.emplace_back();
      continue;
    }
    texts.push_back(std::move(writer.text));
  }
  // One line for the document, however many of its pages are damaged: a line per page would
  // push everything else out of the log.
  if (skipped > 0)
    logger.warn("knowledge: {} of {} pages of the PDF could not be read, skipped (the first, {})",
                skipped, pages, first_skipped);
  return texts;
}

} // namespace tessaly::knowledge
