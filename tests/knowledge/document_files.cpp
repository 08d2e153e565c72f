/*
 * Builds the PDF and Word files that the import tests read back, either through cairo and libzip
 * or byte by byte where a test needs content those libraries would not produce. The hand-written
 * PDF is assembled in memory as numbered objects, and its cross-reference table is derived from
 * their final byte positions before everything goes to disk in one write. Word files are built
 * from the inside out: paragraphs are joined into a body, the body is wrapped as a document part,
 * and the part is zipped. The functions share no state, and most library failures are thrown as
 * std::runtime_error so that a test does not go on with a half-written file.
 */
#include "tests/knowledge/document_files.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessaly::knowledge::testing {

void write_pdf(const std::filesystem::path &file, const std::vector<PdfPage> &pages) {
  // The page is 612 by 792 points (US Letter), and cairo measures y downwards from the top.
  cairo_surface_t *surface = cairo_pdf_surface_create(file.c_str(), 612, 792);
  cairo_t *cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  for (const PdfPage &page : pages) {
    for (const PlacedText &text : page) {
      cairo_set_font_size(cr, text.size);
      cairo_move_to(cr, text.x, text.y);
      cairo_show_text(cr, text.text.c_str());
    }
    // Ends the page even when nothing was drawn, so an empty PdfPage gives a blank page.
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing writes out the rest of the file, so the status is read after it to catch late write
  // errors, and before the surface is released.
  cairo_surface_finish(surface);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cairo could not write the PDF");
  cairo_surface_destroy(surface);
}

std::string shown_text(const std::string &text) {
  // PDF measures y upwards, so 700 is 92 points below the top of a 792-point page. /F1 must match
  // the font name in the page resources. The text goes in unescaped, so it should hold no
  // backslash or unpaired parenthesis.
  return "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET";
}

void write_hand_pdf(const std::filesystem::path &file, const std::vector<HandPage> &pages) {
  // 1 catalog, 2 page tree, 3 font, then each page and its contents.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  // /Length counts the bytes as stored, that is, after any filter has encoded them.
  const auto stream = [](const HandPage &page) {
    return "<< /Length " + std::to_string(page.data.size()) + " " + page.dictionary +
           " >>\nstream\n" + page.data + "\nendstream";
  };
  std::string kids;
  std::size_t count = 0;
  for (const HandPage &page : pages) {
    // A loose stream becomes an object but gets no entry in /Kids and does not count as a page.
    if (page.loose) {
      objects.push_back(stream(page));
      continue;
    }
    ++count;
    // Object numbers start at 1 and three are taken, so the first page is object 4 with contents
    // in 5, and the next page is 6 with contents in 7.
    const std::size_t number = objects.size() + 1;
    kids += std::to_string(number) + " 0 R ";
    // Contents that are a dictionary, not a stream: the reader cannot process the page.
    const std::string contents = page.broken ? "3 0 R" : std::to_string(number + 1) + " 0 R";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + contents +
                      " /Resources << /Font << /F1 3 0 R >> >> >>");
    objects.push_back(stream(page));
  }
  // Object 2 was left empty until now because /Kids and /Count are known once all pages are
  // numbered.
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table has one entry more than there are objects, because entry 0 is the head of the free
  // list.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // Each entry must be exactly 20 bytes, including the space before the line feed, since readers
    // find an entry by multiplying its number.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  write_file(file, pdf);
}

void write_pdf_with_broken_page(const std::filesystem::path &file) {
  write_hand_pdf(file, {{.dictionary = {}, .data = shown_text("First page")},
                        {.dictionary = {}, .data = {}, .broken = true},
                        {.dictionary = {}, .data = shown_text("Third page")}});
}

bool encrypt_pdf(const std::filesystem::path &in, const std::filesystem::path &out,
                 const std::string &user_password, const std::string &owner_password) {
  // The quotes keep an empty password or a path with spaces as one argument.
  const std::string command = "qpdf --encrypt '" + user_password + "' '" + owner_password +
                              "' 256 -- '" + in.string() + "' '" + out.string() + "'";
  return std::system(command.c_str()) == 0;
}

void write_docx(const std::filesystem::path &file, const std::string &document_xml) {
  int error = 0;
  zip_t *archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("libzip could not create the file");
  const std::string types = "<?xml version=\"1.0\"?><Types/>";
  auto add = [&](const char *name, const std::string &data) {
    // The final 0 means libzip neither copies nor frees the data but reads it in zip_close. The
    // strings must live until then, which is why `types` is a named local and not a temporary.
    zip_source_t *source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (source == nullptr || zip_file_add(archive, name, source, ZIP_FL_OVERWRITE) < 0)
      throw std::runtime_error("libzip could not add an entry");
  };
  add("[Content_Types].xml", types);
  add("word/document.xml", document_xml);
  if (zip_close(archive) != 0) throw std::runtime_error("libzip could not write the file");
}

std::string docx_paragraph(const std::string &text, const std::string &style) {
  std::string paragraph = "<w:p>";
  if (!style.empty()) paragraph += "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
  // The text is inserted as raw XML, so callers can pass character references and must escape a
  // plain ampersand themselves.
  return paragraph + "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

std::string docx_document(const std::string &body, const std::string &prolog) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" + prolog +
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:body>" +
         body + "</w:body></w:document>";
}

void write_file(const std::filesystem::path &file, const std::string &content) {
  // Binary mode keeps the bytes as given, which the offsets in the hand-written PDF rely on.
  std::ofstream out(file, std::ios::binary);
  out << content;
}

} // namespace tessaly::knowledge::testing
