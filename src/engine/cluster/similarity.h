// The cosine similarity of two voice vectors, with which clustering compares embeddings and the
// speaker pass compares a line's voice with each speaker's centroid. Vectors of different
// lengths are compared over their common leading elements, while each norm is taken over its
// whole vector; a zero vector is 0 similar to anything (the norms are floored at 1e-9).
#pragma once

#include <span>

namespace tessaly::engine {

float cosine_similarity(std::span<const float> a, std::span<const float> b);

// Divides every element by the vector's norm floored at 1e-9, so a zero vector stays zeros.
void scale_to_unit_length(std::span<float> v);

} // namespace tessaly::engine
