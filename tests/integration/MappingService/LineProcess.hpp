#pragma once

// A process of a test that takes commands on its input and prints one line
// for each thing it answers or sees: the mapping service's test client, a
// raw socket peer in python3, or the service itself in the foreground.

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

class LineProcess {
public:
    explicit LineProcess(const std::vector<std::string>& argv)
        : process_(std::make_unique<BackgroundProcess>(argv, directory_.file("output"))) {}

    /// Writes `command` and a newline to its input; false once it is closed.
    bool tell(const std::string& command) { return process_->write(command + "\n"); }
    /// The next line it prints in answer (any line but a pushed state)
    /// that this has not returned yet, within `limit`; nothing when none
    /// came, or it ended, by then.
    std::optional<std::string> nextAnswer(std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::optional<std::string> found;
        eventually(
            [&] {
                const bool over = !process_->running();
                auto lines = answers();
                if (lines.size() > taken_) found = lines[taken_];
                return found || over;
            },
            limit);
        if (found) ++taken_;
        return found;
    }
    std::optional<std::string> ask(const std::string& command) {
        if (!tell(command)) return std::nullopt;
        return nextAnswer();
    }
    /// The whole lines printed so far that are not pushed states.
    std::vector<std::string> answers() const {
        std::vector<std::string> found;
        const auto text = output();
        std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("state ")) found.push_back(line);
        return found;
    }
    std::string output() const { return directory_.read("output"); }
    bool running() { return process_->running(); }
    /// Closes its input, so a client closes its connection, and waits for its exit.
    int finish() { return process_->finish(); }
    /// Ends it with SIGTERM; its exit status.
    int stop() { return process_->stop(); }

private:
    TemporaryDirectory directory_;
    std::unique_ptr<BackgroundProcess> process_;
    std::size_t taken_ = 0;
};

}  // namespace vantely::testing
