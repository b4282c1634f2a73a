// The metal presets' tables of optical constants as the data files hold them, read at test time, for
// checking the tables the build generated from them and the colours computed from them.
#pragma once

#include "sceneresources/metalpresets.h"

#include <optional>
#include <vector>

namespace glintwork_test
{

// The rows of data/metal-nk/preset-NN.csv; none when the preset has no file or a row is malformed.
std::optional<std::vector<brevix::glintwork::MetalSample>> ReadMetalTable(brevix::Int32 preset);

}  // namespace glintwork_test
