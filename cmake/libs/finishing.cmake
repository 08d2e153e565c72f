# Note finishing: the finalize pipeline through the cloud service, the queue of notes finished
# later, titles and languages, and the Markdown export.
tessaly_library(tessaly_finishing DIRS src/notes_finalize
  DEPS tessaly_store tessaly_cloud tessaly_engine tessaly_common)
tessaly_test(tessaly_finishing_tests DIRS tests/notes_finalize DEPS tessaly_finishing)
tessaly_bench(tessaly_finishing_bench SOURCES bench/finishing_bench.cpp
  DEPS tessaly_finishing tessaly_test_support)
