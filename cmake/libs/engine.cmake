# Audio analysis. Its text rules (src/engine/text: the transcript guard, the dictionary's
# rewriting, languages, the engine's constants) are a library of their own, so the stores and
# the note finishing use them without linking a model runner; the model runners (voice
# activity, the ONNX Runtime sessions) are the engine itself.
tessaly_library(tessaly_engine_text DIRS src/engine/text
  DEPS tessaly_common PkgConfig::UTF8PROC PkgConfig::RE2)
# Echo cancellation runs on Debian's WebRTC audio processing, seen by src/engine/echo alone.
pkg_check_modules(WEBRTC_AUDIO_PROCESSING REQUIRED IMPORTED_TARGET webrtc-audio-processing)
tessaly_library(tessaly_engine DIRS src/engine EXCLUDE src/engine/text
  DEPS tessaly_engine_text tessaly_common tessaly_onnxruntime
  PRIVATE_DEPS PkgConfig::WEBRTC_AUDIO_PROCESSING)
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

# kissfft for the log-mel features of the speaker embedding.
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
target_link_libraries(tessaly_engine PUBLIC PkgConfig::KISSFFT)

# The designed speaker models: the pair the diarization tests and benchmarks load, and odd
# segmentation models under "odd/".
set(TESSALY_SPEAKER_MODELS ${CMAKE_BINARY_DIR}/models/speakers)
tessaly_generated_models(tessaly_speaker_models make_speaker_models.py ${TESSALY_SPEAKER_MODELS})
if(TARGET tessaly_engine_tests)
  add_dependencies(tessaly_engine_tests tessaly_speaker_models)
  target_compile_definitions(tessaly_engine_tests PRIVATE
    TESSALY_SPEAKER_MODELS="${TESSALY_SPEAKER_MODELS}")
endif()

# Clustering and diarization speed; the diarization runs on the benchmark-size speaker models.
tessaly_bench(tessaly_speakers_bench OWN_MAIN SOURCES bench/speakers_bench.cpp
  DEPS tessaly_engine tessaly_test_support)
if(TARGET tessaly_speakers_bench)
  set(TESSALY_SPEAKER_BENCH_MODELS ${CMAKE_BINARY_DIR}/models/speakers-bench)
  tessaly_generated_models(tessaly_speaker_bench_models make_speaker_models.py
    ${TESSALY_SPEAKER_BENCH_MODELS} --size bench)
  add_dependencies(tessaly_speakers_bench tessaly_speaker_bench_models)
  target_compile_definitions(tessaly_speakers_bench PRIVATE
    TESSALY_SPEAKER_BENCH_MODELS="${TESSALY_SPEAKER_BENCH_MODELS}")
endif()

# The designed text-embedding model ("embed-small" with its vocabulary and the table of its
# vectors), for the embedder's tests and the knowledge base's; the benchmark-size one has a
# small real network's compute.
set(TESSALY_TEXT_EMBED_MODELS ${CMAKE_BINARY_DIR}/models/text-embed)
tessaly_generated_models(tessaly_text_embed_models make_text_embedding_model.py
  ${TESSALY_TEXT_EMBED_MODELS})
if(TARGET tessaly_engine_tests)
  add_dependencies(tessaly_engine_tests tessaly_text_embed_models)
  target_compile_definitions(tessaly_engine_tests PRIVATE
    TESSALY_TEXT_EMBED_MODELS="${TESSALY_TEXT_EMBED_MODELS}")
endif()
if(TESSALY_BENCH)
  set(TESSALY_TEXT_EMBED_BENCH_MODELS ${CMAKE_BINARY_DIR}/models/text-embed-bench)
  tessaly_generated_models(tessaly_text_embed_bench_models make_text_embedding_model.py
    ${TESSALY_TEXT_EMBED_BENCH_MODELS} --size bench)
endif()
