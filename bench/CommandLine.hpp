#pragma once

#include <map>
#include <string>

namespace vantely::bench {

/// The "--name value" pairs after a benchmark tool's mode argument.
inline std::map<std::string, std::string> options(int argc, char** argv) {
    std::map<std::string, std::string> values;
    for (int index = 2; index + 1 < argc; index += 2) values[argv[index]] = argv[index + 1];
    return values;
}

}  // namespace vantely::bench
