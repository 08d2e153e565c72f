// Hashing throughput of a model file: our SHA-256 reader against the system's sha256sum on the
// same 600 MiB file, made once per run in the temporary folder and removed when the program
// ends, in strict turns with the ratio printed. Wall time, since sha256sum runs in a child
// process.
#include "bench/ratio.h"
#include "src/recognition/voice_model/download.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kFileBytes = 600u * 1024u * 1024u;

// The file of this run, made on first use and removed by its owner when the program ends.
struct BigFile {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("tessaly-hash-bench-" + std::to_string(::getpid()) + ".bin");
  BigFile() {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t written = 0; written < kFileBytes;
         written += block.size() * sizeof(std::uint64_t)) {
      for (auto &word : block)
        word = random();
      out.write(reinterpret_cast<const char *>(block.data()),
                static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
    }
  }
  ~BigFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

const std::filesystem::path &big_file() {
  static const BigFile file;
  return file.path;
}

void BM_hash_file_sha256(benchmark::State &state) {
  const auto &file = big_file();
  for (auto _ : state) {
    auto digest = tessaly::recognition::voice_model::hash_file_sha256(file);
    if (!digest) state.SkipWithError(digest.error().message.c_str());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_sha256sum_tool(benchmark::State &state) {
  const std::string command = "sha256sum '" + big_file().string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

} // namespace

BENCHMARK(BM_hash_file_sha256)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_sha256sum_tool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv) {
  return tessaly::bench::run_with_ratios(argc, argv, {{"BM_hash_file_sha256", "BM_sha256sum_tool"}},
                                         5, tessaly::bench::Others::None);
}
