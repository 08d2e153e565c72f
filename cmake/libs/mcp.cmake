# The tool server of "tessaly --mcp", the extension bundle and the AI-app server entries.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
tessaly_library(tessaly_mcp DIRS src/mcp
  DEPS tessaly_store tessaly_common tessaly_platform PkgConfig::LIBZIP OpenSSL::Crypto)
tessaly_embed(tessaly_mcp mcpb_launcher ${CMAKE_SOURCE_DIR}/src/mcp/bundle/index.js)
tessaly_embed(tessaly_mcp mcpb_icon ${CMAKE_SOURCE_DIR}/src/mcp/bundle/icon.png)
tessaly_test(tessaly_mcp_tests DIRS tests/mcp DEPS tessaly_mcp)
if(TARGET tessaly_mcp_tests)
  # Runs "tessaly --mcp" (it does not link it), which ./test builds before ctest runs.
  target_compile_definitions(tessaly_mcp_tests PRIVATE TESSALY_EXE="$<TARGET_FILE:tessaly>")
endif()
tessaly_bench(tessaly_mcp_bench SOURCES bench/mcp_bench.cpp DEPS tessaly_mcp tessaly_test_support)

# "tessaly --mcp" as a whole process against the sqlite3 shell, listing and searching the
# transcripts: small programs of their own, since they time other processes.
if(TESSALY_BENCH)
  add_executable(tessaly_mcp_process_bench ${CMAKE_SOURCE_DIR}/bench/mcp_process_bench.cpp)
  tessaly_target(tessaly_mcp_process_bench)
  target_link_libraries(tessaly_mcp_process_bench PRIVATE tessaly_mcp tessaly_test_support)
  target_compile_definitions(tessaly_mcp_process_bench PRIVATE TESSALY_EXE="$<TARGET_FILE:tessaly>")
  add_dependencies(tessaly_mcp_process_bench tessaly)
  add_executable(tessaly_transcript_search_bench ${CMAKE_SOURCE_DIR}/bench/transcript_search_bench.cpp)
  tessaly_target(tessaly_transcript_search_bench)
  target_link_libraries(tessaly_transcript_search_bench PRIVATE tessaly_mcp tessaly_test_support)
  target_compile_definitions(tessaly_transcript_search_bench PRIVATE TESSALY_EXE="$<TARGET_FILE:tessaly>")
  add_dependencies(tessaly_transcript_search_bench tessaly)
endif()
