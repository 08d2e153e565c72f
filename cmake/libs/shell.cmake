# Our desktop web-view shell on GTK 3 and WebKitGTK 4.1, and its headless twin for tests.
tessaly_library(tessaly_shell DIRS src/shell DEPS tessaly_config tessaly_common)
tessaly_test(tessaly_shell_tests DIRS tests/shell DEPS tessaly_shell)
