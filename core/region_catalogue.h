// The region catalogue (add.dat): the provinces and their cities a search
// can be narrowed to. A plain loader: the window fills its combos from it,
// the command-line harvester checks names against it.
//
// The file is GBK text, one province a line: "name*city#city#...". Empty
// pieces between separators are dropped; a line without a name and a city
// side (an empty line, no "*") names no province and is skipped.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nalvex {

struct Province {
  std::string name;                 // GBK
  std::vector<std::string> cities;  // GBK, file order
};

// The provinces of the catalogue at path, in file order; nullopt when the
// file cannot be opened.
std::optional<std::vector<Province>> LoadRegionCatalogue(const std::string& path);

}  // namespace nalvex
