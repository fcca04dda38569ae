#pragma once

// A lab test's peer program running in one namespace of the lab: what it
// printed so far, line by line, and its input, whose end tells it to stop.

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/NetLab.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

class LabPeerProcess {
public:
    /// Runs `command` inside the lab namespace `role` of the lab named `prefix`.
    LabPeerProcess(const std::string& prefix, const std::string& role, const std::vector<std::string>& command)
        : role_(role),
          process_(std::make_unique<BackgroundProcess>(NetLab::inside(prefix, role, command),
                                                       directory_.file("output"))) {}

    /// The rest of the first line starting with `word`, once printed within
    /// `limit`; nothing when the peer ended or failed first.
    std::optional<std::string> await(const std::string& word, std::chrono::seconds limit) {
        std::optional<std::string> found;
        eventually(
            [&] {
                bool over = !process_->running();
                return (found = first(word)) || over || first("failed");
            },
            limit);
        return found;
    }
    /// The rest of every line that is `word` or starts with it and a space.
    std::vector<std::string> all(const std::string& word) const {
        std::vector<std::string> found;
        std::istringstream text(output());
        for (std::string line; std::getline(text, line);) {
            if (line == word) found.emplace_back();
            if (line.rfind(word + " ", 0) == 0) found.push_back(line.substr(word.size() + 1));
        }
        return found;
    }
    std::optional<std::string> first(const std::string& word) const {
        auto found = all(word);
        if (found.empty()) return std::nullopt;
        return found.front();
    }
    std::string output() const { return directory_.read("output"); }
    /// Writes `line` and a newline to its input; false once it is closed.
    bool tell(const std::string& line) { return process_->write(line + "\n"); }
    bool running() { return process_->running(); }
    /// Kills it as a crash does; its exit code (137).
    int crash() { return process_->crash(); }
    const std::string& role() const { return role_; }
    /// Closes its input, so it closes what it holds, and waits for its exit.
    int finish() { return process_->finish(); }

private:
    std::string role_;
    TemporaryDirectory directory_;
    std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace vantely::testing
