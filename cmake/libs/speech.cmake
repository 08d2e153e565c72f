# Back-end choice and the shared speech model (src/stt), voice-model download and verification
# (src/voice_model). Above the engine, whose speech-model wrapper it loads.
tessaly_library(tessaly_speech DIRS src/stt src/voice_model
  DEPS tessaly_engine tessaly_recognition tessaly_cloud tessaly_common CURL::libcurl OpenSSL::Crypto
  PkgConfig::SODIUM)
tessaly_test(tessaly_speech_tests DIRS tests/stt tests/voice_model DEPS tessaly_speech)

tessaly_bench(tessaly_voice_model_bench SOURCES bench/voice_model_bench.cpp DEPS tessaly_speech)
