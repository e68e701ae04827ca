// Output of --json read back: one object per line.
#pragma once

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace qeb_test {

inline std::vector<nlohmann::json> json_lines(const std::string& out)
{
    std::vector<nlohmann::json> objects;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        objects.push_back(nlohmann::json::parse(line));
    return objects;
}

}  // namespace qeb_test
