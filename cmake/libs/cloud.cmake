# Account and cloud client: sign-in, the cloud API client, metrics, the performance log, shares.
# The cloud addresses are fixed when the program is built; the program has no run-time override.
set(TESSALY_API_BASE_URL "https://api.tessaly.app" CACHE STRING
  "Base address of the cloud API (no trailing slash)")
set(TESSALY_SCREEN_STREAM_URL "" CACHE STRING
  "Complete address of the screen-stream endpoint; empty disables that route")

set(TESSALY_COGNITO_REGION "eu-central-1" CACHE STRING "Region of the identity service's user pool")
set(TESSALY_COGNITO_DOMAIN "auth.tessaly.app" CACHE STRING "Host of the hosted sign-in pages")
set(TESSALY_COGNITO_CLIENT_ID "4k2q8v1m9d7s3h6t0p5r2w8x1n" CACHE STRING
  "App client identifier of the identity service")
set(TESSALY_WEB_APP_URL "https://tessaly.app" CACHE STRING "The web application's address")
set(TESSALY_REDIRECT_URI "" CACHE STRING
  "Redirect address of the hosted sign-in; empty means the web application's /signed-in")

tessaly_library(tessaly_cloud DIRS src/cloud
  DEPS tessaly_common tessaly_common_net tessaly_platform CURL::libcurl OpenSSL::Crypto)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/cloud/api/api.cpp PROPERTIES COMPILE_DEFINITIONS
  "TESSALY_API_BASE_URL=\"${TESSALY_API_BASE_URL}\";TESSALY_SCREEN_STREAM_URL=\"${TESSALY_SCREEN_STREAM_URL}\"")
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/cloud/auth/auth_state.cpp PROPERTIES
  COMPILE_DEFINITIONS "TESSALY_COGNITO_REGION=\"${TESSALY_COGNITO_REGION}\";TESSALY_COGNITO_DOMAIN=\"${TESSALY_COGNITO_DOMAIN}\";TESSALY_COGNITO_CLIENT_ID=\"${TESSALY_COGNITO_CLIENT_ID}\";TESSALY_WEB_APP_URL=\"${TESSALY_WEB_APP_URL}\";TESSALY_REDIRECT_URI=\"${TESSALY_REDIRECT_URI}\"")
tessaly_test(tessaly_cloud_tests DIRS tests/cloud DEPS tessaly_cloud)
tessaly_bench(tessaly_cloud_bench SOURCES bench/cloud_bench.cpp
  DEPS tessaly_cloud tessaly_test_support)

# The credential store against a real Secret Service: a private session bus and a keyring of
# the test's own, so it runs the same on a desk and on a fresh CI machine.
if(TESSALY_TESTS)
  add_executable(tessaly_keyring_tests ${CMAKE_SOURCE_DIR}/tests/keyring/secret_credential_store_test.cpp)
  tessaly_target(tessaly_keyring_tests)
  target_link_libraries(tessaly_keyring_tests PRIVATE tessaly_cloud tessaly_platform_linux GTest::gtest GTest::gtest_main)
  add_test(NAME SecretCredentialStore COMMAND dbus-run-session --
    ${CMAKE_SOURCE_DIR}/tests/support/with_keyring.sh $<TARGET_FILE:tessaly_keyring_tests>)
endif()
