# Account and cloud client: sign-in, the cloud API client, metrics, the performance log, shares.
# The cloud addresses are fixed when the program is built; the program has no run-time override.
set(TESSALY_API_BASE_URL "https://api.tessaly.app" CACHE STRING
  "Base address of the cloud API (no trailing slash)")
set(TESSALY_SCREEN_STREAM_URL "" CACHE STRING
  "Complete address of the screen-stream endpoint; empty disables that route")

tessaly_library(tessaly_cloud DIRS src/auth src/api src/metrics src/perf src/shares
  DEPS tessaly_common tessaly_platform CURL::libcurl OpenSSL::Crypto)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/api/api.cpp PROPERTIES COMPILE_DEFINITIONS
  "TESSALY_API_BASE_URL=\"${TESSALY_API_BASE_URL}\";TESSALY_SCREEN_STREAM_URL=\"${TESSALY_SCREEN_STREAM_URL}\"")
tessaly_test(tessaly_cloud_tests DIRS tests/auth tests/api tests/metrics tests/perf tests/shares
  DEPS tessaly_cloud)
tessaly_bench(tessaly_cloud_bench SOURCES bench/cloud_bench.cpp
  DEPS tessaly_cloud tessaly_test_support)
