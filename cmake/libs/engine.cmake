# Audio analysis: voice activity, the speech-model wrapper, the transcript guard, tuning.
tessaly_library(tessaly_engine DIRS engine
  DEPS tessaly_recognition tessaly_common PkgConfig::UTF8PROC PkgConfig::RE2)
tessaly_test(tessaly_engine_tests DIRS tests/engine DEPS tessaly_engine)
tessaly_bench(tessaly_engine_bench OWN_MAIN SOURCES bench/engine_bench.cpp DEPS tessaly_engine)
if(TARGET tessaly_engine_bench)
  target_compile_definitions(tessaly_engine_bench PRIVATE
    TESSALY_SILERO_MODEL="${TESSALY_SILERO_MODEL}")
endif()

# The generated transducer models of the recognition tests serve the speech-model wrapper's.
if(TARGET tessaly_engine_tests)
  add_dependencies(tessaly_engine_tests tessaly_transducer_models)
  target_compile_definitions(tessaly_engine_tests PRIVATE
    TESSALY_TRANSDUCER_MODELS="${CMAKE_BINARY_DIR}/models/transducer")
endif()
if(TARGET tessaly_engine_tests)
  add_dependencies(tessaly_engine_tests tessaly_whisper_test_model)
  target_compile_definitions(tessaly_engine_tests PRIVATE
    TESSALY_WHISPER_TEST_MODEL="${CMAKE_BINARY_DIR}/models/ggml-whisper-test.bin")
endif()
