// Two small routines shared by the engine's ONNX model loaders (diarization, text embeddings):
// opening "{models}/{name}/model.onnx" with the recognition layer's session builder, and the
// display text of a runtime error, which the loaders pass on unchanged.
#pragma once

#include "src/engine/onnx/session.h"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly::engine {

tl::expected<OnnxSession, std::string>
open_model_session(const std::filesystem::path &models_folder, std::string_view model_name);

std::string runtime_error_text(OnnxError error);

} // namespace tessaly::engine
