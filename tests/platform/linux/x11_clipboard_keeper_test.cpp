// What the clipboard keeper takes on its pipe: the content goes through whole, and every input
// it was not given by us (cut short, malformed, over the bounds) is refused with a reason
// before any of it is served.
#include "src/platform/linux/x11_clipboard_keeper.h"

#include <gtest/gtest.h>

namespace tessaly::platform::linux_backend {
namespace {

TEST(ClipboardKeeper, TheContentGoesThroughWholeAndBadInputIsRefused) {
  const KeptClipboard content{
      .owner = 0x1a00007,
      .targets = {{"UTF8_STRING", "UTF8_STRING", "two\nlines"},
                  {"image/png", "image/png", std::string("\x89PNG\0\n end\n", 12)}}};
  const std::string bytes = encode_kept_clipboard(content);
  EXPECT_EQ(decode_kept_clipboard(bytes), content);

  const std::string head = "tessaly-clipboard 1\nowner 5\n";
  const struct {
    const char *name;
    std::string bytes;
  } bad[] = {
      {"not ours", "hello\n"},
      {"no owner", "tessaly-clipboard 1\nend\n"},
      {"no target", head + "end\n"},
      {"cut short", bytes.substr(0, bytes.size() - 6)},
      {"data longer than given", head + "target A B 99\nshort\nend\n"},
      {"a name with a space", head + "target A\tB C 1\nxend\n"},
      {"a bad length", head + "target A B -1\nend\n"},
      {"bytes after the end", bytes + "more"},
      {"too many targets",
       [&] {
         std::string many = head;
         for (std::size_t i = 0; i <= kMaxKeptTargets; ++i)
           many += "target A B 1\nx";
         return many + "end\n";
       }()},
  };
  for (const auto &c : bad)
    EXPECT_FALSE(decode_kept_clipboard(c.bytes)) << c.name;
}

} // namespace
} // namespace tessaly::platform::linux_backend
