// Documents written by the tests themselves: PDFs drawn with cairo's PDF surface (text placed
// where a layout case needs it), a PDF written by hand around one broken page, Word files zipped
// with libzip around a given "word/document.xml".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessaly::knowledge::testing {

// One line of text: its left edge and baseline in points from the page's top left.
struct PlacedText {
  double x = 72;
  double y = 72;
  double size = 12;
  std::string text;
};
using PdfPage = std::vector<PlacedText>;

void write_pdf(const std::filesystem::path &file, const std::vector<PdfPage> &pages);

// A PDF written by hand, one page per entry: the page's content stream with the extra entries
// of its dictionary (a "/Filter" for one) and its data as they go into the file; a broken page
// has contents the reader cannot process, and a loose one is a stream that no page uses.
struct HandPage {
  std::string dictionary;
  std::string data;
  bool broken = false;
  bool loose = false;
};
void write_hand_pdf(const std::filesystem::path &file, const std::vector<HandPage> &pages);
// The content that shows `text` near the top of a page.
std::string shown_text(const std::string &text);

// Three pages whose second one has contents the reader cannot process; the first and third say
// "First page" and "Third page".
void write_pdf_with_broken_page(const std::filesystem::path &file);

// `qpdf --encrypt` with the passwords (the user password may be empty); false when it failed.
bool encrypt_pdf(const std::filesystem::path &in, const std::filesystem::path &out,
                 const std::string &user_password, const std::string &owner_password);

void write_docx(const std::filesystem::path &file, const std::string &document_xml);
// A paragraph for the document body, with a style when one is given.
std::string docx_paragraph(const std::string &text, const std::string &style = {});
// The body paragraphs inside a complete document part.
std::string docx_document(const std::string &body, const std::string &prolog = {});

void write_file(const std::filesystem::path &file, const std::string &content);

} // namespace tessaly::knowledge::testing
