# Shared toolkit: results, channels, pools, timers, cells, states, strict JSON, folders, log.
tessaly_library(tessaly_common DIRS src/common EXCLUDE src/common/net
  DEPS tl::expected nlohmann_json::nlohmann_json fmt::fmt Threads::Threads PkgConfig::UTF8PROC)
# The toolkit's part on libcurl (reading URLs), apart so that what needs none links none.
tessaly_library(tessaly_common_net DIRS src/common/net DEPS tessaly_common CURL::libcurl)

tessaly_test(tessaly_common_tests DIRS tests/common DEPS tessaly_common tessaly_common_net)
tessaly_bench(tessaly_common_bench SOURCES bench/common_bench.cpp DEPS tessaly_common)

# Every third-party library is linked and works.
tessaly_test(tessaly_smoke_tests DIRS tests/smoke DEPS
  tessaly_common tessaly_sqlite3 tessaly_onnxruntime whisper CURL::libcurl OpenSSL::Crypto
  PkgConfig::SODIUM PkgConfig::RE2 PkgConfig::UTF8PROC PkgConfig::OPUS PkgConfig::OGG
  PkgConfig::BROTLI)
