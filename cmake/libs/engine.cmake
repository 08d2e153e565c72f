# Audio analysis: voice activity, the speech-model wrapper, the transcript guard, tuning.
tessaly_library(tessaly_engine DIRS engine
  DEPS tessaly_recognition tessaly_common PkgConfig::UTF8PROC PkgConfig::RE2)
tessaly_test(tessaly_engine_tests DIRS tests/engine DEPS tessaly_engine)
tessaly_bench(tessaly_engine_bench SOURCES bench/engine_bench.cpp DEPS tessaly_engine)
if(TARGET tessaly_engine_bench)
  target_compile_definitions(tessaly_engine_bench PRIVATE
    TESSALY_SILERO_MODEL="${TESSALY_SILERO_MODEL}")
endif()
