// The progress figure. The manifest is parsed without its signature: the figure only reads
// sizes, and a file renamed between the two size checks counts nothing until the next call.
#include "src/recognition/voice_model/progress.h"

#include "src/common/files.h"
#include "src/recognition/voice_model/manifest.h"
#include "src/recognition/voice_model/verified.h"

#include <algorithm>

namespace tessaly::recognition::voice_model {
namespace {

std::uint64_t size_on_disk(const std::filesystem::path &file) {
  std::error_code error;
  if (const auto size = std::filesystem::file_size(file, error); !error) return size;
  std::filesystem::path part = file;
  part += ".part";
  if (const auto size = std::filesystem::file_size(part, error); !error) return size;
  return 0;
}

} // namespace

std::optional<std::uint64_t> voice_progress(const std::filesystem::path &models_dir,
                                            std::string_view model_name) {
  const auto text = read_file_bytes(models_dir / kManifestName);
  if (!text) return std::nullopt;
  const auto manifest = read_models_manifest(std::string_view(*text));
  if (!manifest) return std::nullopt;
  std::uint64_t done = 0, total = 0;
  for (std::string_view name : {model_name, kVadModel}) {
    const auto model = manifest->models.find(std::string(name));
    if (model == manifest->models.end()) return std::nullopt;
    for (const FileEntry &file : model->second.files) {
      done += std::min(file.size, size_on_disk(models_dir / name / file.path));
      total += file.size;
    }
  }
  return done * 100 / std::max<std::uint64_t>(total, 1);
}

} // namespace tessaly::recognition::voice_model
