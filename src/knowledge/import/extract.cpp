// Files are read whole (the import refuses anything over 10 MiB before it gets here). The Word
// reader parses the document part without its document type declaration and decodes character
// references itself: only the five predefined entities and numeric references mean anything,
// so a declared entity can neither expand nor reach outside the file.
#include "src/knowledge/import/extract.h"

#include "src/common/files.h"
#include "src/common/unicode_text.h"
#include "src/knowledge/import/pdf_text.h"

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace tessaly::knowledge {
namespace {

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The five predefined entities and numeric references; any other reference adds nothing.
std::string decode_references(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    const std::size_t semi = amp == std::string_view::npos ? amp : raw.find(';', amp);
    if (semi == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "amp")
      out += '&';
    else if (name == "apos")
      out += '\'';
    else if (name == "quot")
      out += '"';
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t value = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
      const bool valid = error == std::errc{} && end == digits.data() + digits.size() &&
                         !digits.empty() && value > 0 && value <= 0x10FFFF &&
                         (value < 0xD800 || value > 0xDFFF);
      if (valid) text::append_utf8(out, value);
    }
    i = semi + 1;
  }
  return out;
}

bool heading_style(std::string_view value) {
  const std::string lower = text::to_lower(value);
  return (lower.size() >= 7 && lower.starts_with("heading")) || lower == "title";
}

struct DocxReader {
  std::vector<TextBlock> blocks;
  std::string buffer;
  bool heading = false;
  bool in_text = false;

  void element(const pugi::xml_node &node) {
    const std::string_view name = local_name(node.name());
    if (name == "p") {
      buffer.clear();
      heading = false;
    } else if (name == "br" || name == "cr" || name == "tab") {
      buffer += ' ';
    } else if (name == "pStyle") {
      heading = false;
      for (const pugi::xml_attribute &attribute : node.attributes())
        if (local_name(attribute.name()) == "val") {
          heading = heading_style(decode_references(attribute.value()));
          break;
        }
    }
  }
  void start(const pugi::xml_node &node) {
    in_text = local_name(node.name()) == "t";
    element(node);
  }
  void end(const pugi::xml_node &node) {
    const std::string_view name = local_name(node.name());
    if (name == "t") in_text = false;
    if (name != "p") return;
    std::string words = text::join_words(text::split_whitespace(buffer));
    if (!words.empty())
      blocks.push_back({.text = std::move(words), .page = {}, .heading = heading});
  }
};

Blocks read_text_file(const std::filesystem::path &path, bool markdown) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return tl::unexpected(bytes.error().message);
  if (!text::is_valid_utf8(*bytes))
    return tl::unexpected(std::string("the file is not UTF-8 text"));
  return split_into_passages(*bytes, markdown, std::nullopt);
}

Blocks read_pdf(const std::filesystem::path &path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return tl::unexpected(bytes.error().message);
  auto pdf = open_pdf(std::move(*bytes));
  if (!pdf) return tl::unexpected(std::move(pdf.error()));
  DocumentPassages pages{.pages = pdf_page_texts(**pdf)};
  std::vector<TextBlock> blocks;
  while (auto block = document_passages_next(pages))
    blocks.push_back(std::move(*block));
  return blocks;
}

std::string zip_error_text(zip_error_t *error) {
  return fmt::format("not a readable Word file: {}", zip_error_strerror(error));
}

struct ZipCloser {
  void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t *file) const { zip_fclose(file); }
};

} // namespace

std::string_view document_kind_name(DocumentKind kind) {
  switch (kind) {
  case DocumentKind::Pdf: return "pdf";
  case DocumentKind::Docx: return "docx";
  case DocumentKind::Md: return "md";
  case DocumentKind::Txt: return "txt";
  }
  return "txt";
}

namespace {

// The text after the last "." of the file name; a name whose only "." leads has none.
std::string extension_of(const std::filesystem::path &path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

} // namespace

std::optional<DocumentKind> document_kind(const std::filesystem::path &path) {
  const std::string extension = extension_of(path);
  if (extension.empty() || !text::is_valid_utf8(extension)) return std::nullopt;
  const std::string lower = text::to_lower(extension);
  if (lower == "pdf") return DocumentKind::Pdf;
  if (lower == "docx") return DocumentKind::Docx;
  if (lower == "md" || lower == "markdown") return DocumentKind::Md;
  if (lower == "txt" || lower == "text") return DocumentKind::Txt;
  return std::nullopt;
}

Blocks document_blocks(const std::filesystem::path &path, std::optional<DocumentKind> kind) {
  if (!kind) {
    std::string extension = extension_of(path);
    if (!text::is_valid_utf8(extension)) extension.clear();
    return tl::unexpected(fmt::format("unsupported file type: .{}", extension));
  }
  switch (*kind) {
  case DocumentKind::Pdf: return read_pdf(path);
  case DocumentKind::Docx: return read_docx(path);
  case DocumentKind::Md: return read_text_file(path, true);
  case DocumentKind::Txt: return read_text_file(path, false);
  }
  return std::vector<TextBlock>{};
}

Blocks read_docx(const std::filesystem::path &path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return tl::unexpected(bytes.error().message);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *source = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return tl::unexpected(std::move(text));
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return tl::unexpected(std::move(text));
  }
  zip_error_fini(&error);
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(
      zip_fopen(archive.get(), "word/document.xml", 0));
  if (!entry) return tl::unexpected(zip_error_text(zip_get_error(archive.get())));
  // One byte past the cap is enough to know the part is too large.
  std::string xml;
  std::vector<char> chunk(1 << 20);
  while (xml.size() <= kDocxMostBytes) {
    const std::uint64_t wanted =
        std::min<std::uint64_t>(chunk.size(), kDocxMostBytes + 1 - xml.size());
    const zip_int64_t n = zip_fread(entry.get(), chunk.data(), wanted);
    if (n < 0) return tl::unexpected(zip_error_text(zip_file_get_error(entry.get())));
    if (n == 0) break;
    xml.append(chunk.data(), static_cast<std::size_t>(n));
  }
  if (xml.size() > kDocxMostBytes)
    return tl::unexpected(std::string("This Word file is too large to read"));
  return docx_blocks(xml);
}

Blocks docx_blocks(std::string_view xml) {
  if (!text::is_valid_utf8(xml))
    return tl::unexpected(std::string("not a readable Word file: the document is not UTF-8"));
  // No entity decoding by the parser (done above, for the predefined ones only), and text that
  // is only white space kept: a run of one space is a word break.
  constexpr unsigned kOptions = pugi::parse_ws_pcdata | pugi::parse_eol;
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(xml.data(), xml.size(), kOptions, pugi::encoding_utf8);
  if (!parsed)
    return tl::unexpected(fmt::format("not a readable Word file: {} at byte {}",
                                      parsed.description(), parsed.offset));
  DocxReader reader;
  // Document order without recursion, however deep the nesting.
  pugi::xml_node node = document.first_child();
  while (node) {
    if (node.type() == pugi::node_pcdata) {
      if (reader.in_text) reader.buffer += decode_references(node.value());
    } else if (node.type() == pugi::node_element) {
      if (node.first_child()) {
        reader.start(node);
        node = node.first_child();
        continue;
      }
      reader.element(node);
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      if (node.type() == pugi::node_element) reader.end(node);
      if (node == document) node = pugi::xml_node();
    }
    if (node) node = node.next_sibling();
  }
  return std::move(reader.blocks);
}

} // namespace tessaly::knowledge
