# Process entry, desktop start-up, the setup routine with its settings, data files and
# application states, and the log file; the executable.
tessaly_library(tessaly_app DIRS src/app DEPS tessaly_common tessaly_mcp tessaly_shell
  tessaly_front_end tessaly_config tessaly_commands tessaly_store tessaly_cloud tessaly_speech
  tessaly_engine tessaly_recording tessaly_platform CURL::libcurl)

add_executable(tessaly ${CMAKE_SOURCE_DIR}/src/app/main.cpp)
tessaly_target(tessaly)
target_link_libraries(tessaly PRIVATE tessaly_app)

tessaly_test(tessaly_app_tests DIRS tests/app DEPS tessaly_app)
target_compile_definitions(tessaly_app_tests PRIVATE TESSALY_EXE="$<TARGET_FILE:tessaly>")
add_dependencies(tessaly_app_tests tessaly)

tessaly_bench(tessaly_app_bench SOURCES bench/app_bench.cpp DEPS tessaly_app tessaly_test_support)
