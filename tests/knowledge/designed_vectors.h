// The vectors the designed "embed-small" model (tools/make_text_embedding_model.py) gives, worked
// out from its vocabulary and its table of rows, so knowledge tests can say which passage ranks
// where: a text's vector is the sum of its tokens' rows scaled to unit length (a text of
// unknown or filler words only is all zeros). Compare with a tolerance of about 1e-6: the
// model adds the rows in its own order.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::testing {

// The models folder holding the designed "embed-small" (built with the tests).
std::filesystem::path designed_models_dir();

// What the designed model gives for `text`.
std::vector<float> designed_text_vector(std::string_view text);

// Unit vector along the designed model's axis (0 money, 1 hiring, 2 launch, 3 bugs, 4 travel,
// 5 food, 6 weather, 7 customer).
std::vector<float> designed_axis(std::size_t axis);

} // namespace tessaly::testing
