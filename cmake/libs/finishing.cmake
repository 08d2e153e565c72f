# Note finishing: the finalize pipeline through the cloud service, the queue of notes finished
# later, the cleanup of lines before notes are written, titles and languages, the Markdown
# export, questions about a note, and prepared notes.
tessaly_library(tessaly_finishing DIRS src/finishing
  DEPS tessaly_store tessaly_cloud tessaly_engine_text tessaly_common)
tessaly_test(tessaly_finishing_tests DIRS tests/finishing
  DEPS tessaly_finishing)
tessaly_bench(tessaly_finishing_bench SOURCES bench/finishing_bench.cpp
  DEPS tessaly_finishing tessaly_test_support)
