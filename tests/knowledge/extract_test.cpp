// Text blocks of each kind of file the knowledge base imports, from files the tests write: PDF
// pages laid out from their glyph positions, encrypted and broken PDFs, Word paragraphs and
// styles, Markdown and text; the grouping of blocks into overlapping passages.
#include "src/knowledge/import/extract.h"
#include "src/knowledge/import/passages.h"
#include "src/knowledge/import/pdf_streams.h"
#include "src/knowledge/import/pdf_text.h"
#include "tests/knowledge/document_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <functional>

namespace tessaly::knowledge {
namespace {

using ::testing::HasSubstr;
using testing::PdfPage;
using testing::PlacedText;
using ::testing::StartsWith;

TextBlock block(std::string text, std::optional<std::uint32_t> page = {}, bool heading = false) {
  return {.text = std::move(text), .page = page, .heading = heading};
}

// A failed read is reported here and gives an empty list, so the caller's comparison can still run
// without touching a missing value.
std::vector<TextBlock> blocks_of(const std::filesystem::path &file) {
  auto blocks = document_blocks(file, document_kind(file));
  EXPECT_TRUE(blocks) << blocks.error();
  return blocks ? *blocks : std::vector<TextBlock>{};
}

// The counterpart of blocks_of for files that must fail: an unexpected success is reported and
// gives an empty string, which matches none of the expected messages.
std::string error_of(const std::filesystem::path &file) {
  auto blocks = document_blocks(file, document_kind(file));
  EXPECT_FALSE(blocks);
  return blocks ? std::string() : blocks.error();
}

TEST(DocumentKind, ComesFromTheExtensionInAnyCase) {
  EXPECT_EQ(document_kind("/x/Report.PDF"), DocumentKind::Pdf);
  EXPECT_EQ(document_kind("report.pdf"), DocumentKind::Pdf);
  EXPECT_EQ(document_kind("notes.markdown"), DocumentKind::Md);
  EXPECT_EQ(document_kind("a.Docx"), DocumentKind::Docx);
  EXPECT_EQ(document_kind("a.text"), DocumentKind::Txt);
  EXPECT_EQ(document_kind(".md"), std::nullopt); // a leading dot is no extension
  // Neither path needs to exist, because the type is refused before the file is opened. Without an
  // extension nothing follows the dot in the message, and a given extension keeps its case.
  EXPECT_EQ(error_of("/nowhere/README"), "unsupported file type: .");
  EXPECT_EQ(error_of("/nowhere/photo.JPG"), "unsupported file type: .JPG");
}

// Text 12 pt high, placed as each layout rule needs it.
TEST(PdfText, LaysOutSpacesLinesAndParagraphsFromGlyphPositions) {
  tessaly::testing::TempDir dir;
  const auto file = dir / "layout.pdf";
  // Positions are baselines in points from the top left. Each line tests one rule against the line
  // before it: the drop from 110 to 125 is 15 pt, within 1.5 times the 12 pt size, while the drop
  // from 125 to 160 is 35 pt and starts a paragraph.
  testing::write_pdf(file, {
                               PdfPage{
                                   {.x = 72, .y = 72, .text = "KEY RESULTS"},
                                   {.x = 72, .y = 110, .text = "Fish"},
                                   // a gap of 4 pt (over 0.1 of the size) is a space
                                   {.x = 72 + 30 + 4, .y = 110, .text = "chips"},
                                   // one line lower at the left margin: the same paragraph
                                   {.x = 72, .y = 125, .text = "and peas"},
                                   // over 1.5 lines lower: a new paragraph
                                   {.x = 72, .y = 160, .text = "New paragraph here"},
                                   // far lower but to the right: one line feed only
                                   {.x = 300, .y = 200, .text = "still here"},
                               },
                               PdfPage{{.x = 72, .y = 72, .text = "Second page text"}},
                           });
  // The line in capitals is expected as a heading. Line feeds inside a paragraph come out as
  // single spaces, and a new page starts a new block with its own number, counted from 1.
  EXPECT_EQ(blocks_of(file), (std::vector<TextBlock>{
                                 block("KEY RESULTS", 1, true),
                                 block("Fish chips and peas", 1),
                                 block("New paragraph here still here", 1),
                                 block("Second page text", 2),
                             }));
}

// Drives the writer directly with made-up glyphs, since zero-width marks at exact positions are
// hard to get from a drawn PDF.
TEST(PdfText, WriterWidensTheSpaceGapAfterZeroWidthGlyphs) {
  PageTextWriter writer;
  writer.begin_page({.llx = 0, .lly = 0, .urx = 600, .ury = 800});
  auto at = [&](double x, std::string_view s, double width) {
    // The width is a fraction of the font size: 0.5 at size 10 is 5 pt, so a glyph placed at 10
    // ends at 15. All glyphs share the baseline 700, so no line break can come between them.
    writer.character({.m31 = x, .m32 = 700}, width, 10, s);
  };
  writer.begin_word();
  at(10, "a", 0.5);    // ends at 15
  at(15, "\u0301", 0); // two zero-width marks
  at(15, "\u0301", 0);
  writer.begin_word();
  // The gap runs from 15 to 27. After zero-width glyphs the limit is 1.3 times the size, here 13
  // pt, so 12 pt adds no space, though it is far over the usual limit of 1 pt.
  at(15 + 12, "b", 0.5); // a 12 pt gap: under 1.3 of the size, no space
  writer.begin_word();
  // "b" starts at 27 and ends at 32, so "c" at 34 leaves 2 pt. That is over 0.1 of the size, and
  // the wider limit must not carry over from the earlier word.
  at(32 + 2, "c", 0.5); // the marks belonged to the word before: 2 pt is a space again
  EXPECT_EQ(writer.text, "\n\na\u0301\u0301b c");
}

TEST(PdfText, OpensWithTheEmptyPasswordAndRefusesOneThatNeedsAPassword) {
  tessaly::testing::TempDir dir;
  testing::write_pdf(dir / "plain.pdf", {PdfPage{{.text = "Quarterly plan"}}});
  // An empty user password makes an encrypted file that opens without asking, while the owner
  // password is set in both files. The asserts stop the test here if qpdf cannot be run, as the
  // files read below would not exist.
  ASSERT_TRUE(testing::encrypt_pdf(dir / "plain.pdf", dir / "open.pdf", "", "owner"));
  ASSERT_TRUE(testing::encrypt_pdf(dir / "plain.pdf", dir / "locked.pdf", "secret", "owner"));
  EXPECT_EQ(blocks_of(dir / "open.pdf"), std::vector<TextBlock>{block("Quarterly plan", 1)});
  EXPECT_THAT(error_of(dir / "locked.pdf"), StartsWith("not a readable PDF: "));
  testing::write_file(dir / "junk.pdf", "this is not a PDF");
  EXPECT_THAT(error_of(dir / "junk.pdf"), StartsWith("not a readable PDF: "));
  // A file that cannot be opened gives the system's message without the "not a readable PDF"
  // prefix, which is kept for content that fails to parse.
  EXPECT_EQ(error_of(dir / "missing.pdf"), "No such file or directory");
}

TEST(PdfText, SkipsABrokenPageWithAWarningAndReadsTheRest) {
  tessaly::testing::TempDir dir;
  // The capture has to exist before the document is read, or the warning would be missed.
  tessaly::testing::LogCapture log;
  testing::write_pdf_with_broken_page(dir / "broken.pdf");
  // The third page keeps its number 3: a skipped page still counts, so page references match what
  // a viewer shows.
  EXPECT_EQ(blocks_of(dir / "broken.pdf"),
            (std::vector<TextBlock>{block("First page", 1), block("Third page", 3)}));
  EXPECT_THAT(log.messages(), ::testing::Contains(HasSubstr(
                                  "knowledge: 1 of 3 pages of the PDF could not be read, skipped "
                                  "(the first, page 2: ")));
}

// However many pages are damaged, the document logs one line: a line per page would push
// every earlier line out of the log.
TEST(PdfText, ADocumentDamagedOnEveryPageLogsOneLine) {
  tessaly::testing::TempDir dir;
  tessaly::testing::LogCapture log;
  // 400 broken pages and one good page make 401, and the good one comes last to show that reading
  // goes on through all the damage.
  std::vector<testing::HandPage> pages(400, {.dictionary = {}, .data = {}, .broken = true});
  pages.push_back({.dictionary = {}, .data = testing::shown_text("Last page")});
  testing::write_hand_pdf(dir / "damaged.pdf", pages);
  EXPECT_EQ(blocks_of(dir / "damaged.pdf"), std::vector<TextBlock>{block("Last page", 401)});
  // ElementsAre with a single matcher demands exactly one message in the whole log, so a second
  // line of any kind fails the test.
  EXPECT_THAT(log.messages(), ::testing::ElementsAre(HasSubstr(
                                  "knowledge: 400 of 401 pages of the PDF could not be read")));
}

// Compresses input that arrives in pieces, so a stream of over a hundred megabytes need not be
// held in memory. The callback fills the cleared string and returns whether more will follow; a
// false return still has its piece compressed, as the last one.
std::string deflated(const std::function<bool(std::string &)> &next_piece) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
  std::string out;
  std::string piece;
  std::array<char, 65536> buffer{};
  bool more = true;
  while (more) {
    piece.clear();
    more = next_piece(piece);
    z.next_in = reinterpret_cast<Bytef *>(piece.data());
    z.avail_in = static_cast<uInt>(piece.size());
    // A completely filled buffer may mean that output is still waiting inside zlib, so it is
    // called again until it leaves room. On the last piece this also writes the end of the stream.
    do {
      z.next_out = reinterpret_cast<Bytef *>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, more ? Z_NO_FLUSH : Z_FINISH);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

std::string deflated(const std::string &data) {
  // Hands over the whole string as the first and last piece.
  return deflated([&data](std::string &piece) {
    piece = data;
    return false;
  });
}

// `bytes` of page content that draws nothing, deflated a piece at a time.
std::string deflated_filler(std::uint64_t bytes) {
  // Each "q Q" saves and restores the graphics state, so it is valid content that leaves no mark.
  // The line is 4 bytes long and the loop stops at exactly 1 MiB.
  const std::string filler = [] {
    std::string line;
    while (line.size() < (1 << 20))
      line += "q Q\n";
    return line;
  }();
  std::uint64_t left = bytes;
  return deflated([&](std::string &piece) {
    // The last piece is cut to what is left: 2.5 MiB come as pieces of 1, 1 and 0.5 MiB, and the
    // third returns false.
    piece =
        filler.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size())));
    left -= piece.size();
    return left > 0;
  });
}

// Encodes for the /AHx filter: the byte 0x9c becomes "9c", and the closing ">" marks the end of
// the data.
std::string hex(const std::string &data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : data) {
    // Without the cast, a byte of 0x80 or more would be negative where char is signed and would
    // index before the table.
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out + ">";
}

// A small file whose content is compressed twice over would expand a thousandfold per pass as
// the reader inflates it: refused before the reader sees it, whatever the chain of filters.
// The same chains around a short text read as usual, and a large image (which the text reading
// never decodes) counts apart.
TEST(PdfText, StreamsThatExpandPastTheBoundFailTheDocumentWithAReason) {
  tessaly::testing::TempDir dir;
  // The filler goes 1 MiB past the limit, so it is the limit being crossed that is tested and not
  // some far larger size.
  const std::string once = deflated_filler(kPdfMostStreamBytes + (1 << 20));
  const std::string twice = deflated(once);
  // Shows that the doubly compressed stream is tiny on disk, so a check of the file's size could
  // not be what refuses it.
  ASSERT_LT(twice.size(), 64u * 1024);
  const std::string text = testing::shown_text("Quarterly plan");
  // Each filter chain is paired with one stream that must be refused and one short text that must
  // be read, so a reader that refused the chain itself would fail too.
  struct Case {
    std::string filters;
    std::string bomb;
    std::string text;
  };
  // A reader applies filters from left to right, so the data is encoded in reverse: for [/AHx /Fl
  // /Fl] it is deflated twice and then written as hex. /AHx and /Fl are the short names of the hex
  // and deflate filters.
  const std::vector<Case> cases = {
      {"/Filter [/FlateDecode /FlateDecode]", twice, deflated(deflated(text))},
      {"/Filter [/AHx /Fl /Fl]", hex(twice), hex(deflated(deflated(text)))},
      {"/Filter /FlateDecode", once, deflated(text)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.filters);
    testing::write_hand_pdf(dir / "bomb.pdf", {{.dictionary = c.filters, .data = c.bomb}});
    EXPECT_EQ(error_of(dir / "bomb.pdf"), "not a readable PDF: its content expands past 128 MB");
    testing::write_hand_pdf(dir / "fine.pdf", {{.dictionary = c.filters, .data = c.text}});
    EXPECT_EQ(blocks_of(dir / "fine.pdf"), std::vector<TextBlock>{block("Quarterly plan", 1)});
  }
  // An image stream past the bound of the content, within that of images.
  testing::write_hand_pdf(
      dir / "image.pdf",
      {{.dictionary = {}, .data = text},
       {.dictionary = "/Subtype /Image /Filter /FlateDecode", .data = once, .loose = true}});
  // The image inflates to the same size that was refused as page content above, so it passes
  // because of its /Subtype /Image entry. No page draws it, and the page's text must still come
  // out.
  EXPECT_EQ(blocks_of(dir / "image.pdf"), std::vector<TextBlock>{block("Quarterly plan", 1)});
}

// The reading asks before every page whether to stop, so an ending application waits for one
// page at most; a reading past its time ends the document with a reason.
TEST(PdfText, TheReadingStopsBeforeTheNextPageWhenAskedOrOutOfTime) {
  tessaly::testing::TempDir dir;
  testing::write_pdf(dir / "three.pdf", {PdfPage{{.text = "One"}}, PdfPage{{.text = "Two"}},
                                         PdfPage{{.text = "Three"}}});
  int asked = 0;
  // The first question, before page 1, gets false and the second, before page 2, gets true. A
  // count of exactly 2 shows that page 3 was not asked about after the stop.
  auto stopped = document_blocks(dir / "three.pdf", DocumentKind::Pdf, [&asked] {
    return ++asked == 2; // after the first page
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kPdfReadingStopped);
  EXPECT_EQ(asked, 2);

  auto pdf = open_pdf(tessaly::testing::read_file(dir / "three.pdf"));
  ASSERT_TRUE(pdf) << pdf.error();
  // A limit of minus one second has already passed when reading starts, so the timeout shows at
  // page 1 without the test having to wait. The stop function is left empty, so time is the sole
  // reason to end.
  const auto late = pdf_page_texts(**pdf, {.stopping = {}, .most = std::chrono::seconds(-1)});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(),
            "not a readable PDF: reading its text took too long, stopped at page 1 of 3");
}

TEST(PdfText, PagesWithoutTextGiveNoBlocks) {
  tessaly::testing::TempDir dir;
  testing::write_pdf(dir / "blank.pdf", {PdfPage{}, PdfPage{}});
  // Blank pages are not an error at this level: the read succeeds with an empty list.
  EXPECT_EQ(blocks_of(dir / "blank.pdf"), std::vector<TextBlock>{});
}

TEST(Docx, ReadsParagraphsHeadingStylesAndCharacterReferences) {
  tessaly::testing::TempDir dir;
  using testing::docx_paragraph;
  // Title and Heading2 count as headings while Subtitle does not. Both references, decimal 233 and
  // hex E9, stand for é. The tab, the line break and the runs of spaces each collapse to one
  // space. The last paragraph uses another prefix and namespace and the style "heading 1" in lower
  // case, so elements must be matched by local name.
  const std::string body =
      docx_paragraph("Plan", "Title") + docx_paragraph("Menu", "Heading2") +
      docx_paragraph("Not a heading", "Subtitle") +
      docx_paragraph("Fish &amp; chips &#233;t&#xE9;") +
      "<w:p><w:r><w:t>left</w:t><w:tab/><w:t>right</w:t></w:r><w:r><w:br/>"
      "<w:t xml:space=\"preserve\">  next   </w:t></w:r></w:p>" +
      "<w:p><w:r><w:t>   </w:t></w:r></w:p>" + // only white space: no block
      "<x:p xmlns:x=\"urn:other\"><x:pPr><x:pStyle x:val=\"heading 1\"/></x:pPr><x:r><x:t>Any "
      "prefix</x:t></x:r></x:p>";
  testing::write_docx(dir / "a.docx", testing::docx_document(body));
  EXPECT_EQ(blocks_of(dir / "a.docx"), (std::vector<TextBlock>{
                                           block("Plan", {}, true),
                                           block("Menu", {}, true),
                                           block("Not a heading"),
                                           block("Fish & chips été"),
                                           block("left right next"),
                                           block("Any prefix", {}, true),
                                       }));
}

TEST(Docx, DeclaredEntitiesNeverExpand) {
  tessaly::testing::TempDir dir;
  // One entity holds text and the other points to a file on the machine.
  const std::string prolog = "<!DOCTYPE w:document [<!ENTITY boom \"EXPANDED\">"
                             "<!ENTITY file SYSTEM \"/etc/passwd\">]>";
  testing::write_docx(dir / "e.docx",
                      testing::docx_document(testing::docx_paragraph("a&boom;b &file;c"), prolog));
  // Both references drop out and leave nothing in their place: "a&boom;b" becomes "ab", and the
  // space before "&file;" stays.
  EXPECT_EQ(blocks_of(dir / "e.docx"), std::vector<TextBlock>{block("ab c")});
}

TEST(Docx, FailuresSayWhatWasWrong) {
  tessaly::testing::TempDir dir;
  testing::write_file(dir / "zip.docx", "not a zip");
  EXPECT_THAT(error_of(dir / "zip.docx"), StartsWith("not a readable Word file: "));
  // This one is a proper zip, so the failure comes from the XML, where the paragraph is closed by
  // the wrong end tag.
  testing::write_docx(dir / "bad.docx", "<w:document><w:p></w:document>");
  EXPECT_THAT(error_of(dir / "bad.docx"), StartsWith("not a readable Word file: "));
  EXPECT_EQ(error_of(dir / "none.docx"), "No such file or directory");

  // 70 MB of document part (it compresses to little), over the 64 MiB that are read.
  std::string body;
  const std::string paragraph = testing::docx_paragraph("the same words again and again");
  // The loop stops once the body reaches 70,000,000 bytes, which is past 64 MiB, or 67,108,864
  // bytes.
  while (body.size() < 70'000'000)
    body += paragraph;
  testing::write_docx(dir / "huge.docx", testing::docx_document(body));
  EXPECT_EQ(error_of(dir / "huge.docx"), "This Word file is too large to read");
}

TEST(TextFiles, MarkdownHeadingsAndPlainText) {
  tessaly::testing::TempDir dir;
  // Both files get the same text, so the differences below come from the kind alone. "# Scope" has
  // the space a Markdown heading needs and "#Scope kept" lacks it, "###" has no title, and the
  // last line ends in a carriage return that must not reach the block.
  const std::string text = "Intro line\nsame block\n\n# Scope\n#Scope kept\n###\nafter\r\n";
  testing::write_file(dir / "a.md", text);
  testing::write_file(dir / "a.txt", text);
  // In Markdown the bare "###" gives no block of its own but still separates "#Scope kept" from
  // "after".
  EXPECT_EQ(blocks_of(dir / "a.md"), (std::vector<TextBlock>{
                                         block("Intro line same block"),
                                         block("Scope", {}, true),
                                         block("#Scope kept"),
                                         block("after"),
                                     }));
  // In plain text the marks have no meaning, so a blank line is what splits blocks and the
  // remaining lines are joined with spaces.
  EXPECT_EQ(blocks_of(dir / "a.txt"), (std::vector<TextBlock>{
                                          block("Intro line same block"),
                                          block("# Scope #Scope kept ### after"),
                                      }));
  // E9 is é in Latin-1. In UTF-8 it opens a three-byte sequence, so at the end of the file it is
  // invalid.
  testing::write_file(dir / "bad.txt", "caf\xE9");
  EXPECT_EQ(error_of(dir / "bad.txt"), "the file is not UTF-8 text");
}

// Numbered words make the cuts and overlaps readable in the expected passages: words(1, 3) is "w1
// w2 w3", and a range with from above to is empty.
std::string words(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i)
    out += (out.empty() ? "w" : " w") + std::to_string(i);
  return out;
}

DocumentPassage passage(std::string text, std::optional<std::string> section = {},
                        std::optional<std::uint32_t> page = {}) {
  return {.text = std::move(text), .section = std::move(section), .page = page};
}

TEST(GroupPassages, CutsLongTextWithOverlapAndClosesAtHeadingsAndPages) {
  struct Case {
    const char *name;
    std::vector<TextBlock> blocks;
    std::vector<DocumentPassage> passages;
  };
  // A passage holds up to 250 words and the next one repeats its last 25, so the second starts at
  // 226 and the third at 451. When the next block would not fit, a passage of 160 words closes
  // early and the next starts at 136, while one of 140 is filled to 250 first. A passage after a
  // page change begins with words 76 to 100 of page 1 but reports page 2, where its first new word
  // stands.
  const std::vector<Case> cases = {
      {"one paragraph of 600 words",
       {block(words(1, 600))},
       {passage(words(1, 250)), passage(words(226, 475)), passage(words(451, 600))}},
      {"160 then 120 words: the first closes before the second",
       {block(words(1, 160)), block(words(161, 280))},
       {passage(words(1, 160)), passage(words(136, 280))}},
      {"140 then 120 words: cut at 250",
       {block(words(1, 140)), block(words(141, 260))},
       {passage(words(1, 250)), passage(words(226, 260))}},
      {"a heading closes without overlap and names the section",
       {block(words(1, 10)), block("Refunds", {}, true), block(words(11, 20))},
       {passage(words(1, 10)), passage("Refunds " + words(11, 20), "Refunds")}},
      {"a new page closes with overlap, the page of the first body word",
       {block(words(1, 100), 1), block(words(101, 200), 2)},
       {passage(words(1, 100), {}, 1), passage(words(76, 200), {}, 2)}},
      {"a heading alone",
       {block("ONLY HEADING", 3, true)},
       {passage("ONLY HEADING", "ONLY HEADING", 3)}},
      {"nothing", {}, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(group_passages(c.blocks), c.passages) << c.name;
}
} // namespace
} // namespace tessaly::knowledge
