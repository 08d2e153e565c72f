# Recognition and its models: the transducer, token decoding and whisper.cpp,
# one speech model over both, the back-end choice and the shared model, and the voice models'
# download and verification. Above the engine, whose ONNX Runtime sessions it opens.
tessaly_library(tessaly_recognition DIRS src/recognition
  DEPS tessaly_engine tessaly_engine_text tessaly_cloud tessaly_common tessaly_onnxruntime whisper
  CURL::libcurl OpenSSL::Crypto PkgConfig::SODIUM)
tessaly_test(tessaly_recognition_tests DIRS tests/recognition DEPS tessaly_recognition)

# Unicode character classes for the token decoders.
target_link_libraries(tessaly_recognition PUBLIC PkgConfig::UTF8PROC)

# Small transducer model directories, generated at build time (never committed): the tests'
# "int8", "plain" and "broken/*" directories, and one at the real layer sizes for benchmarks.
set(TESSALY_TRANSDUCER_MODELS ${CMAKE_BINARY_DIR}/models/transducer)
tessaly_generated_models(tessaly_transducer_models make_transducer_models.py
  ${TESSALY_TRANSDUCER_MODELS})
if(TARGET tessaly_recognition_tests)
  add_dependencies(tessaly_recognition_tests tessaly_transducer_models)
  target_compile_definitions(tessaly_recognition_tests PRIVATE
    TESSALY_TRANSDUCER_MODELS="${TESSALY_TRANSDUCER_MODELS}")
endif()

set(TESSALY_TRANSDUCER_BENCH_MODELS ${CMAKE_BINARY_DIR}/models/transducer-real)
tessaly_bench(transducer_bench OWN_MAIN SOURCES bench/transducer_bench.cpp DEPS tessaly_recognition)
if(TARGET transducer_bench)
  add_custom_command(OUTPUT ${TESSALY_TRANSDUCER_BENCH_MODELS}/int8/vocab.txt
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/make_transducer_models.py
      ${TESSALY_TRANSDUCER_BENCH_MODELS} --size real
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_transducer_models.py
    COMMENT "Generating the transducer models at the real layer sizes")
  add_custom_target(tessaly_transducer_bench_models
    DEPENDS ${TESSALY_TRANSDUCER_BENCH_MODELS}/int8/vocab.txt)
  add_dependencies(transducer_bench tessaly_transducer_bench_models)
  target_compile_definitions(transducer_bench PRIVATE
    TESSALY_TRANSDUCER_BENCH_MODELS="${TESSALY_TRANSDUCER_BENCH_MODELS}")
endif()

# A small Whisper model with fixed random weights, generated into the build folder for the tests.
set(TESSALY_WHISPER_TEST_MODEL ${CMAKE_BINARY_DIR}/models/ggml-whisper-test.bin)
add_custom_command(OUTPUT ${TESSALY_WHISPER_TEST_MODEL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/models
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/make_whisper_model.py
    ${TESSALY_WHISPER_TEST_MODEL} --size test
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_whisper_model.py
  COMMENT "Generating the test Whisper model")
add_custom_target(tessaly_whisper_test_model DEPENDS ${TESSALY_WHISPER_TEST_MODEL})
if(TARGET tessaly_recognition_tests)
  add_dependencies(tessaly_recognition_tests tessaly_whisper_test_model)
  target_compile_definitions(tessaly_recognition_tests PRIVATE
    TESSALY_WHISPER_TEST_MODEL="${TESSALY_WHISPER_TEST_MODEL}")
endif()

tessaly_bench(tessaly_voice_model_bench OWN_MAIN SOURCES bench/voice_model_bench.cpp DEPS tessaly_recognition)

tessaly_bench(tessaly_recognition_bench OWN_MAIN SOURCES bench/recognition_bench.cpp
  DEPS tessaly_recognition tessaly_test_support)
if(TARGET tessaly_recognition_bench)
  add_dependencies(tessaly_recognition_bench tessaly_whisper_test_model)
  target_compile_definitions(tessaly_recognition_bench PRIVATE
    TESSALY_WHISPER_TEST_MODEL="${TESSALY_WHISPER_TEST_MODEL}"
    TESSALY_WHISPER_GENERATOR="${CMAKE_SOURCE_DIR}/tools/make_whisper_model.py")
endif()
