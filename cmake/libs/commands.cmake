# The command dispatcher, argument decoding and the general commands.
set(TESSALY_FEEDBACK_ADDRESS "feedback@tessaly.app" CACHE STRING
  "Address of the feedback link that the front end opens")
tessaly_library(tessaly_commands DIRS src/commands DEPS tessaly_dictation tessaly_finishing tessaly_recording tessaly_store tessaly_knowledge tessaly_mcp tessaly_recognition tessaly_cloud tessaly_platform tessaly_config tessaly_common)
target_compile_definitions(tessaly_commands PRIVATE
  TESSALY_FEEDBACK_ADDRESS="${TESSALY_FEEDBACK_ADDRESS}")
tessaly_test(tessaly_commands_tests DIRS tests/commands DEPS tessaly_commands)
tessaly_bench(tessaly_commands_bench SOURCES bench/commands_bench.cpp DEPS tessaly_commands)
