// Sessions for the engine's own models, opened with the current accelerator choice.
#include "src/engine/model_session.h"

namespace tessaly::engine {

tl::expected<OnnxSession, std::string>
open_model_session(const std::filesystem::path &models_folder, std::string_view model_name) {
  auto session = open_onnx_session(models_folder / model_name / "model.onnx");
  if (!session) return tl::unexpected(runtime_error_text(std::move(session.error())));
  return std::move(*session);
}

std::string runtime_error_text(OnnxError error) {
  return std::move(error.message);
}

} // namespace tessaly::engine
