# Application configuration and the window permission table.
tessaly_library(tessaly_config DIRS src/config DEPS tessaly_common tessaly_common_net)
tessaly_test(tessaly_config_tests DIRS tests/config DEPS tessaly_config)
