// Writes the front end's TypeScript module of the page<->native contract from the native
// declarations (src/commands/contract/). Run by the build before the front end's compiler:
//   tessaly_contract_writer OUTPUT.ts
// The file is rewritten only when its text changed, so an unchanged contract rebuilds nothing.
#include "src/commands/contract/contract.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: {} OUTPUT.ts\n", argv[0]);
    return 2;
  }
  auto text = tessaly::commands::contract::write_typescript();
  if (!text) {
    fmt::print(stderr, "{}\n", text.error().message);
    return 1;
  }
  const std::filesystem::path output = argv[1];
  if (std::filesystem::exists(output) && read_file(output) == *text) return 0;
  std::filesystem::create_directories(output.parent_path());
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << *text;
  if (!out.flush()) {
    fmt::print(stderr, "contract: could not write {}\n", output.string());
    return 1;
  }
  return 0;
}
