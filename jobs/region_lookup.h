// Finding a province or city the user named on the command line in the
// region catalogue, and the names to suggest when it is not there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/region_catalogue.h"

namespace nalvex {

// The index of name (UTF-8) among names (GBK), or -1.
int FindName(const std::vector<std::string>& names, std::string_view name);

// Up to `limit` names (UTF-8) from names (GBK) that resemble name (UTF-8):
// those that contain it or are contained in it, and those within a small
// edit distance counted in characters; closest first, then catalogue order.
std::vector<std::string> CloseMatches(const std::vector<std::string>& names, std::string_view name,
                                      std::size_t limit = 5);

// The provinces (UTF-8) that have a city of exactly this name (UTF-8).
std::vector<std::string> ProvincesWithCity(const std::vector<Province>& provinces, std::string_view city);

// Names (UTF-8) joined by "、".
std::string JoinNames(const std::vector<std::string>& names);

}  // namespace nalvex
