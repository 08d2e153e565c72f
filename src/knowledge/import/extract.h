// A file the user adds to the knowledge base turned into its text blocks (paragraphs and
// headings in reading order), by the kind its extension names: PDF, Word, Markdown or text.
// Every failure is the text the document list shows.
#pragma once

#include "src/common/result.h"
#include "src/knowledge/import/passages.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::knowledge {

enum class DocumentKind { Pdf, Docx, Md, Txt };

// The name the usage metric gives the kind: "pdf", "docx", "md", "txt".
std::string_view document_kind_name(DocumentKind kind);

// From the extension, compared lower-cased; nothing for any other or none.
std::optional<DocumentKind> document_kind(const std::filesystem::path &path);

// The largest file accepted; a file of exactly this size is. The read itself holds to it, so a
// file that grows after it was accepted still fails.
inline constexpr std::uint64_t kImportMostBytes = 10'485'760;

// The uncompressed Word document part is read to one byte past this, to tell that it is over.
inline constexpr std::uint64_t kDocxMostBytes = 64ull * 1024 * 1024;

using Blocks = Result<std::vector<TextBlock>, std::string>;

// Nothing for `kind` fails with "unsupported file type: .{}" (the extension as the file has
// it). An empty list is not a failure here. Only a regular file is read ("{name} is not a
// regular file" otherwise). A PDF is read page by page, asking `stopping` before each page,
// and fails with `kPdfReadingStopped` once it says so.
Blocks document_blocks(const std::filesystem::path &path, std::optional<DocumentKind> kind,
                       const std::function<bool()> &stopping = {});

Blocks read_docx(const std::filesystem::path &path);

// The paragraphs and headings of a Word document's "word/document.xml".
Blocks docx_blocks(std::string_view xml);

} // namespace tessaly::knowledge
