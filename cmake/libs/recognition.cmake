# Recognition back-ends (speech/): ONNX sessions, the transducer, mel features, token decoding
# and whisper.cpp. Below the engine, which wraps them as one speech model.
tessaly_library(tessaly_recognition DIRS speech
  DEPS tessaly_common tessaly_onnxruntime whisper)
tessaly_test(tessaly_recognition_tests DIRS tests/speech DEPS tessaly_recognition)
