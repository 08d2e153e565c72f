# Back-end choice and the shared speech model (src/stt), voice-model download and verification
# (src/voice_model). Above the engine, whose speech-model wrapper it loads.
tessaly_library(tessaly_speech DIRS src/stt src/voice_model
  DEPS tessaly_engine tessaly_recognition tessaly_common CURL::libcurl OpenSSL::Crypto
  PkgConfig::SODIUM)
tessaly_test(tessaly_speech_tests DIRS tests/stt tests/voice_model DEPS tessaly_speech)

# The download host of the voice models, fixed at build time (no trailing "/").
set(DOWNLOADS_BASE_URL "https://downloads.tessaly.app" CACHE STRING
  "Download address of the voice models, without a trailing slash")
if(TARGET tessaly_speech)
  get_target_property(tessaly_speech_type tessaly_speech TYPE)
  if(NOT tessaly_speech_type STREQUAL "INTERFACE_LIBRARY")
    target_compile_definitions(tessaly_speech PRIVATE
      TESSALY_DOWNLOADS_BASE_URL="${DOWNLOADS_BASE_URL}")
  endif()
endif()
tessaly_bench(tessaly_voice_model_bench SOURCES bench/voice_model_bench.cpp DEPS tessaly_speech)
