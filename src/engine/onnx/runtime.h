// ONNX Runtime's C++ interface for the files that build or run sessions: the process's one
// environment, the runtime's view of an owned session, and the conversion of its exceptions.
// Kept apart from session.h so that only those files parse the runtime's large C++ header.
#pragma once

#include "src/engine/onnx/session.h"

#include <onnxruntime_cxx_api.h>

namespace tessaly::engine {

// The process's one runtime environment, created on first use.
Ort::Env &onnx_env();

// Takes over the runtime's session.
inline OrtSessionHandle own_session(Ort::Session session) {
  return OrtSessionHandle{session.release()};
}

// The session to run; the handle keeps owning it. Running does not change the model.
inline Ort::UnownedSession ort_session(const OrtSessionHandle &handle) {
  return Ort::UnownedSession{handle.get()};
}
inline Ort::UnownedSession ort_session(const OnnxSession &session) {
  return ort_session(session.handle);
}

TranscribeError to_transcribe_error(const Ort::Exception &error); // Inference

} // namespace tessaly::engine
