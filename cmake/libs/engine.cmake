# Audio analysis: voice activity, the speech-model wrapper, the transcript guard, tuning.
tessaly_library(tessaly_engine DIRS engine
  DEPS tessaly_recognition tessaly_common PkgConfig::UTF8PROC PkgConfig::RE2)
tessaly_test(tessaly_engine_tests DIRS tests/engine DEPS tessaly_engine)
