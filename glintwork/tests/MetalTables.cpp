/*
 * Loads one preset's CSV table in file order, giving either all its rows or nothing.
 */
#include "MetalTables.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace glintwork_test
{

std::optional<std::vector<brevix::glintwork::MetalSample>> ReadMetalTable(brevix::Int32 preset)
{
  char name[32];
  // Preset 3 reads "/preset-03.csv"; the leading slash joins it to the data directory.
  std::snprintf(name, sizeof(name), "/preset-%02d.csv", static_cast<int>(preset));
  std::ifstream file(std::string(GLINTWORK_METAL_DATA_DIR) + name);
  std::string line;
  if (!file || !std::getline(file, line) || line != "wavelength_nm,n,k")
    return std::nullopt;
  std::vector<brevix::glintwork::MetalSample> rows;
  while (std::getline(file, line))
  {
    brevix::glintwork::MetalSample s{};
    char comma1 = 0, comma2 = 0;
    std::istringstream in(line);
    // A blank or short line fails here, so one bad row discards the whole table instead of being
    // skipped.
    if (!(in >> s.wavelength >> comma1 >> s.n >> comma2 >> s.k) || comma1 != ',' || comma2 != ',')
      return std::nullopt;
    rows.push_back(s);
  }
  return rows;
}

}  // namespace glintwork_test
