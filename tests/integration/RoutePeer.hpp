#pragma once

// One end of a route run by tests/integration/peers/LANRoutePeer.cpp inside a
// lab namespace: the test reads the lines it prints and writes to its input.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Crypto/P256.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

/// One end running in a lab namespace: its printed lines, its standard input.
class RoutePeer {
public:
    RoutePeer(const std::string& prefix, const std::string& role, const std::string& mode,
              const std::vector<std::string>& arguments)
        : output_(directory_.file("output")) {
        std::vector<std::string> command{VANTELY_LAN_ROUTE_PEER, mode};
        command.insert(command.end(), arguments.begin(), arguments.end());
        process_ = std::make_unique<BackgroundProcess>(NetLab::inside(prefix, role, command), output_);
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        std::istringstream text(directory_.read("output"));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
    /// The lines starting with `word`, once there are `count` of them (or the
    /// peer failed, printed "closed" or exited).
    std::vector<std::string> awaitLines(const std::string& word, std::size_t count = 1) {
        std::vector<std::string> found;
        runtime::testing::waitUntil(
            [&] {
                // Whether it exited is asked first, so its last lines are read after.
                bool over = !process_->running();
                found.clear();
                for (const auto& line : lines()) {
                    if (line.rfind(word + " ", 0) == 0 || line == word) found.push_back(line);
                    over = over || line.rfind("failed", 0) == 0;
                }
                return found.size() >= count || over || (word != "closed" && hasLine("closed"));
            },
            word.c_str());
        return found;
    }
    /// The rest of the first line starting with `word`.
    std::string await(const std::string& word) {
        auto found = awaitLines(word);
        if (found.empty()) return "(none; output: " + directory_.read("output") + ")";
        return found.front().size() > word.size() ? found.front().substr(word.size() + 1) : "";
    }
    /// Whether the peer echoes `text` over its stream.
    bool echoes(const std::string& text) {
        auto before = count("echo");
        if (!process_->write(text + "\n")) return false;
        auto echoes = awaitLines("echo", before + 1);
        return echoes.size() > before && echoes.back() == "echo " + text;
    }
    /// How many printed lines start with `word`, now.
    std::size_t count(const std::string& word) const {
        std::size_t count = 0;
        for (const auto& line : lines())
            if (line.rfind(word + " ", 0) == 0) ++count;
        return count;
    }
    bool hasLine(const std::string& line) const {
        for (const auto& printed : lines())
            if (printed == line) return true;
        return false;
    }
    int finish() { return process_->finish(); }

private:
    TemporaryDirectory directory_;
    std::string output_;
    std::unique_ptr<BackgroundProcess> process_;
};

/// A private key as the peer's arguments take it: hex of the raw scalar.
inline std::string keyHex(const crypto::P256PrivateKey& key) { return hexEncode(key.rawRepresentation()); }
/// A public key as the peer's arguments take it: hex of the uncompressed point.
inline std::string publicHex(const crypto::P256PrivateKey& key) { return hexEncode(key.publicKey().uncompressed()); }

}  // namespace vantely::testing
