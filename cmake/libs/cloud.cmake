# Account and cloud client: sign-in, the cloud API client, metrics, the performance log, shares.
tessaly_library(tessaly_cloud DIRS src/auth src/api src/metrics src/perf src/shares
  DEPS tessaly_common tessaly_platform CURL::libcurl OpenSSL::Crypto)
tessaly_test(tessaly_cloud_tests DIRS tests/auth tests/api tests/metrics tests/perf tests/shares
  DEPS tessaly_cloud)
