# The command dispatcher, argument decoding and the general commands.
tessaly_library(tessaly_commands DIRS src/commands DEPS tessaly_config tessaly_common)
tessaly_test(tessaly_commands_tests DIRS tests/commands DEPS tessaly_commands)
