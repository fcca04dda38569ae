#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Clock.hpp"
#include "VantelyLinkUI/LinkPlatform.hpp"

namespace vantely::testing {

/// The desktop services of the application's models, in memory: a clipboard
/// that keeps what is written (or refuses while `refusesWrites`), a save
/// panel that answers from a queue of scripted answers (none: the user
/// cancelled), the URLs opened, a fixed host name and the uptime of the
/// given clock.
struct TestLinkPlatform {
    std::optional<std::string> pasteboard;
    bool refusesWrites = false;
    std::deque<std::optional<std::filesystem::path>> saveAnswers;
    std::vector<SavePanelRequest> saveRequests;
    std::vector<std::string> openedURLs;
    std::string hostName = "Test Host";

    /// The services over this state; the state must outlive them.
    LinkPlatform platform(runtime::Clock clock) {
        LinkPlatform services;
        services.writePasteboard = [this](const std::string& text) {
            if (refusesWrites) return false;
            pasteboard = text;
            return true;
        };
        services.readPasteboard = [this] { return pasteboard; };
        services.chooseSaveLocation =
            [this](SavePanelRequest request) -> runtime::asio::awaitable<std::optional<std::filesystem::path>> {
            saveRequests.push_back(request);
            std::optional<std::filesystem::path> answer;
            if (!saveAnswers.empty()) {
                answer = saveAnswers.front();
                saveAnswers.pop_front();
            }
            co_return answer;
        };
        services.openURL = [this](const std::string& url) { openedURLs.push_back(url); };
        services.hostName = [this] { return hostName; };
        services.systemUptime = [clock] {
            return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
        };
        return services;
    }
};

}  // namespace vantely::testing
