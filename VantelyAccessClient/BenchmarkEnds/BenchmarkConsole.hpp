#pragma once

#include <unistd.h>

#include <string_view>

#include "VantelyAccessClient/BenchmarkEnds/BenchmarkConsoleLine.hpp"

namespace vantely {

/// Where the benchmark tool talks to its user: whole lines out on one
/// descriptor, lines in through one reader.
struct BenchmarkConsole {
    int output = STDOUT_FILENO;
    ConsoleLine* input = nullptr;

    /// Standard output and the process's standard input reader.
    static BenchmarkConsole standard() { return {STDOUT_FILENO, &ConsoleLine::shared()}; }

    /// The text and one line feed in a single write, so that lines from other
    /// threads never interleave; a closed output drops it.
    void writeLine(std::string_view text) const;
};

}  // namespace vantely
