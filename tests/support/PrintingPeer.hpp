#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Subprocess.hpp"

// A scripted test server in a process of its own that prints one line per
// thing it saw ("port N" first) into a file of the test's directory.

namespace vantely::testing {

class PrintingPeer {
public:
    PrintingPeer(const TemporaryDirectory& directory, const std::string& name, const std::vector<std::string>& argv)
        : output_(directory.file(name + "-" + std::to_string(++count_) + ".out")), process_(argv, output_) {
        port_ = static_cast<std::uint16_t>(std::stoul(awaitLine("port ").substr(5)));
    }

    std::uint16_t port() const { return port_; }

    /// The `index`th printed line that starts with `prefix`, waiting until it is printed.
    std::string awaitLine(const std::string& prefix, std::size_t index = 0) { return awaitAnyLine({prefix}, index); }

    /// The `index`th printed line that starts with one of `prefixes`.
    std::string awaitAnyLine(const std::vector<std::string>& prefixes, std::size_t index = 0) {
        for (int attempt = 0; attempt < 6000; ++attempt) {
            if (auto line = findLine(prefixes, index)) return *line;
            if (!process_.running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (auto line = findLine(prefixes, index)) return *line;
        throw std::runtime_error("the peer never printed \"" + prefixes.front() + "\"");
    }

    /// Every whole line printed so far that starts with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) const { return linesStartingWith({prefix}); }

private:
    std::vector<std::string> linesStartingWith(const std::vector<std::string>& prefixes) const {
        std::ifstream file(output_);
        std::stringstream contents;
        contents << file.rdbuf();
        // Only whole lines: the peer may be writing the last one.
        std::string text = contents.str();
        auto lastNewline = text.rfind('\n');
        text.resize(lastNewline == std::string::npos ? 0 : lastNewline + 1);
        std::istringstream stream(text);
        std::vector<std::string> found;
        for (std::string line; std::getline(stream, line);) {
            bool matches = std::any_of(prefixes.begin(), prefixes.end(),
                                       [&](const std::string& prefix) { return line.rfind(prefix, 0) == 0; });
            if (matches) found.push_back(line);
        }
        return found;
    }

    std::optional<std::string> findLine(const std::vector<std::string>& prefixes, std::size_t index) const {
        auto found = linesStartingWith(prefixes);
        if (found.size() <= index) return std::nullopt;
        return found[index];
    }

    static inline int count_ = 0;
    std::string output_;
    BackgroundProcess process_;
    std::uint16_t port_ = 0;
};

}  // namespace vantely::testing
