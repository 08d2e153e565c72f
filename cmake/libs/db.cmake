# Our SQLite layer: connections, statements, transactions and migrations over the compiled-in
# SQLite.
tessaly_library(tessaly_db DIRS src/db DEPS tessaly_common tessaly_sqlite3)
tessaly_test(tessaly_db_tests DIRS tests/db DEPS tessaly_db)
# Run once more with the stores' far time zone, as when they were one test program.
tessaly_test_in_zone(tessaly_db_tests ".FarFromUtc" "<+14>-14")
