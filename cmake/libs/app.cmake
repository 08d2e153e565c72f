# Process entry, desktop start-up, the setup routine with its settings, data files and
# application states, and the log file; the executable.
tessaly_library(tessaly_app DIRS src/app DEPS tessaly_common tessaly_mcp tessaly_shell
  tessaly_front_end tessaly_config tessaly_commands tessaly_store tessaly_cloud tessaly_speech
  tessaly_engine tessaly_platform CURL::libcurl)

# The download host of the voice models, fixed at build time (no trailing "/"); the program
# has no run-time override.
set(DOWNLOADS_BASE_URL "https://downloads.tessaly.app" CACHE STRING
  "Download address of the voice models, without a trailing slash")

add_executable(tessaly ${CMAKE_SOURCE_DIR}/src/app/main.cpp)
tessaly_target(tessaly)
target_link_libraries(tessaly PRIVATE tessaly_app)
target_compile_definitions(tessaly PRIVATE TESSALY_DOWNLOADS_BASE_URL="${DOWNLOADS_BASE_URL}")

tessaly_test(tessaly_app_tests DIRS tests/app DEPS tessaly_app)
# The setup tests run the voice setup against the download host of the voice-model tests.
target_sources(tessaly_app_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/voice_model/voice_fixtures.cpp)
target_compile_definitions(tessaly_app_tests PRIVATE TESSALY_EXE="$<TARGET_FILE:tessaly>")
add_dependencies(tessaly_app_tests tessaly)

tessaly_bench(tessaly_app_bench SOURCES bench/app_bench.cpp DEPS tessaly_app tessaly_test_support)
