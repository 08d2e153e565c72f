# The local databases: meetings ("notes.db") with to-dos and projects, dictation history,
# search across them and the daily to-do digest.
tessaly_library(tessaly_store DIRS src/store
  DEPS tessaly_db tessaly_common tessaly_platform PkgConfig::UTF8PROC)
tessaly_test(tessaly_store_tests DIRS tests/store DEPS tessaly_store)
# Local days and dates once more where they differ from UTC's for most of the day.
tessaly_test_in_zone(tessaly_store_tests ".FarFromUtc" "<+14>-14")
tessaly_bench(tessaly_store_bench SOURCES bench/notes_store_bench.cpp OWN_MAIN DEPS tessaly_store)
# The share-revoke sweep speaks HTTP to the cloud service.
tessaly_bench(tessaly_store_search_bench SOURCES bench/notes_search_bench.cpp OWN_MAIN
  DEPS tessaly_store tessaly_test_support)
