// Files are read whole, up to the import's limit, and only regular files; a Word document's
// part is read as a stream from the archive, never whole. The Word reader takes the XML as
// libxml2's reader gives it, node by node: the five predefined entities and numeric references
// are decoded by the parser, a declared entity is neither expanded nor loaded (no substitution,
// no external loading, no network), so it can neither grow the text nor reach outside the file.
#include "src/knowledge/import/extract.h"

#include "src/common/files.h"
#include "src/common/unicode_text.h"
#include "src/knowledge/import/pdf_streams.h"
#include "src/knowledge/import/pdf_text.h"

#include <libxml/xmlreader.h>
#include <zip.h>

#include <algorithm>
#include <memory>

namespace tessaly::knowledge {
namespace {

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool heading_style(std::string_view value) {
  const std::string lower = text::to_lower(value);
  return (lower.size() >= 7 && lower.starts_with("heading")) || lower == "title";
}

// libxml2's reader, closed with its owner.
struct TextReaderCloser {
  void operator()(xmlTextReader *reader) const { xmlFreeTextReader(reader); }
};
using TextReader = std::unique_ptr<xmlTextReader, TextReaderCloser>;

// Keeps the parser's last complaint, which names what ended the reading; nothing is printed.
void keep_reader_error(void *kept, const char *message, xmlParserSeverities,
                       xmlTextReaderLocatorPtr) {
  if (message != nullptr)
    *static_cast<std::string *>(kept) = std::string(text::trim(text::to_valid_utf8(message)));
}

// No entity substitution, no loading of a document type from outside, no network.
constexpr int kReaderOptions = XML_PARSE_NONET;

std::string_view name_of(xmlTextReader *reader) {
  const xmlChar *name = xmlTextReaderConstName(reader);
  return name != nullptr ? local_name(reinterpret_cast<const char *>(name)) : std::string_view();
}

struct DocxReader {
  std::vector<TextBlock> blocks;
  std::string buffer;
  bool heading = false;
  bool in_text = false;

  // The opening of an element, also of one written as a single tag.
  void element(xmlTextReader *reader, std::string_view name) {
    if (name == "p") {
      buffer.clear();
      heading = false;
    } else if (name == "br" || name == "cr" || name == "tab") {
      buffer += ' ';
    } else if (name == "pStyle") {
      heading = false;
      while (xmlTextReaderMoveToNextAttribute(reader) == 1)
        if (name_of(reader) == "val") {
          const xmlChar *value = xmlTextReaderConstValue(reader);
          heading = heading_style(value != nullptr ? reinterpret_cast<const char *>(value) : "");
          break;
        }
      xmlTextReaderMoveToElement(reader);
    }
  }
  void end(std::string_view name) {
    if (name == "t") in_text = false;
    if (name != "p") return;
    std::string words = text::join_words(text::split_whitespace(buffer));
    if (!words.empty())
      blocks.push_back({.text = std::move(words), .page = {}, .heading = heading});
  }

  // Every node in document order; false at the first that does not read.
  bool read_all(xmlTextReader *reader) {
    int step = 0;
    while ((step = xmlTextReaderRead(reader)) == 1) {
      switch (xmlTextReaderNodeType(reader)) {
      case XML_READER_TYPE_ELEMENT: {
        const std::string_view name = name_of(reader);
        if (xmlTextReaderIsEmptyElement(reader) == 0) in_text = name == "t";
        element(reader, name);
        break;
      }
      case XML_READER_TYPE_END_ELEMENT: end(name_of(reader)); break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        if (in_text) {
          const xmlChar *value = xmlTextReaderConstValue(reader);
          if (value != nullptr) buffer += reinterpret_cast<const char *>(value);
        }
        break;
      default: break; // references to declared entities, comments, instructions, CDATA
      }
    }
    return step == 0;
  }
};

// The blocks of the document part `reader` reads; `failed` says what ended it when it was not
// the parser (the archive, or the size).
Blocks read_docx_part(TextReader reader,
                      const std::function<std::optional<std::string>()> &failed) {
  if (!reader) return tl::unexpected(std::string("not a readable Word file: out of memory"));
  std::string complaint;
  xmlTextReaderSetErrorHandler(reader.get(), keep_reader_error, &complaint);
  DocxReader docx;
  const bool read = docx.read_all(reader.get());
  if (auto reason = failed ? failed() : std::nullopt) return tl::unexpected(std::move(*reason));
  if (!read)
    return tl::unexpected(fmt::format("not a readable Word file: {}",
                                      complaint.empty() ? "the XML is malformed" : complaint));
  return std::move(docx.blocks);
}

Result<std::string, std::string> read_document(const std::filesystem::path &path) {
  auto bytes = read_file_bytes(path, kImportMostBytes);
  if (!bytes) return tl::unexpected(std::move(bytes.error().message));
  return std::move(*bytes);
}

Blocks read_text_file(const std::filesystem::path &path, bool markdown) {
  auto bytes = read_document(path);
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  if (!text::is_valid_utf8(*bytes))
    return tl::unexpected(std::string("the file is not UTF-8 text"));
  return split_into_passages(*bytes, markdown, std::nullopt);
}

Blocks read_pdf(const std::filesystem::path &path, const std::function<bool()> &stopping) {
  auto bytes = read_document(path);
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  if (auto bounded = check_pdf_streams(*bytes); !bounded)
    return tl::unexpected(std::move(bounded.error()));
  auto pdf = open_pdf(std::move(*bytes));
  if (!pdf) return tl::unexpected(std::move(pdf.error()));
  auto texts = pdf_page_texts(**pdf, {.stopping = stopping});
  if (!texts) return tl::unexpected(std::move(texts.error()));
  DocumentPassages pages{.pages = std::move(*texts)};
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

Blocks document_blocks(const std::filesystem::path &path, std::optional<DocumentKind> kind,
                       const std::function<bool()> &stopping) {
  if (!kind) {
    std::string extension = extension_of(path);
    if (!text::is_valid_utf8(extension)) extension.clear();
    return tl::unexpected(fmt::format("unsupported file type: .{}", extension));
  }
  switch (*kind) {
  case DocumentKind::Pdf: return read_pdf(path, stopping);
  case DocumentKind::Docx: return read_docx(path);
  case DocumentKind::Md: return read_text_file(path, true);
  case DocumentKind::Txt: return read_text_file(path, false);
  }
  return std::vector<TextBlock>{};
}

Blocks read_docx(const std::filesystem::path &path) {
  auto bytes = read_document(path);
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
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
  // Read as the parser asks, to one byte past the cap, which is enough to know the part is
  // too large.
  struct Entry {
    zip_file_t *file;
    std::uint64_t read = 0;
    std::optional<std::string> failure;
  } part{.file = entry.get(), .read = 0, .failure = std::nullopt};
  const auto read_part = [](void *context, char *buffer, int length) -> int {
    auto *in = static_cast<Entry *>(context);
    const std::uint64_t wanted =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(length), kDocxMostBytes + 1 - in->read);
    const zip_int64_t n = zip_fread(in->file, buffer, wanted);
    if (n < 0) {
      in->failure = zip_error_text(zip_file_get_error(in->file));
      return -1;
    }
    in->read += static_cast<std::uint64_t>(n);
    if (in->read > kDocxMostBytes) {
      in->failure = "This Word file is too large to read";
      return -1;
    }
    return static_cast<int>(n);
  };
  TextReader reader(xmlReaderForIO(read_part, nullptr, &part, nullptr, "UTF-8", kReaderOptions));
  return read_docx_part(std::move(reader), [&part] { return part.failure; });
}

Blocks docx_blocks(std::string_view xml) {
  if (xml.size() > kDocxMostBytes)
    return tl::unexpected(std::string("This Word file is too large to read"));
  TextReader reader(xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                       kReaderOptions));
  return read_docx_part(std::move(reader), {});
}

} // namespace tessaly::knowledge
