#pragma once

// A gateway's SSDP side on a scratch link, as the lab's router daemon behaves:
// every search answered twice, each answer naming its target, for each of its
// locations (by default the router's own http://10.77.0.1:5000/rootDesc.xml).

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/UPnPProvider/ScratchLink.hpp"

namespace vantely::testing {

/// Waits until something sleeps on the clock.
inline void waitUntilSleeping(const runtime::VirtualClock& clock) {
    while (clock.sleeperCount() == 0) std::this_thread::yield();
}

/// Joined to 239.255.255.250:1900 on the router's eth0; answers each search
/// twice with a response for its target at each location.
class DoublingGateway {
public:
    explicit DoublingGateway(const ScratchRouterNamespace& router,
                             std::vector<std::string> locations = {"http://10.77.0.1:5000/rootDesc.xml"})
        : locations_(std::move(locations)) {
        std::promise<void> listening;
        auto ready = listening.get_future();
        thread_ = std::thread([this, &router, &listening] {
            enterNetworkNamespace(router.name());
            socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            int on = 1;
            ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_port = htons(1900);
            ::bind(socket_, reinterpret_cast<sockaddr*>(&any), sizeof any);
            ip_mreq group{};
            inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
            inet_pton(AF_INET, "10.77.0.1", &group.imr_interface);
            ::setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
            listening.set_value();
            serve();
        });
        ready.wait();
    }
    ~DoublingGateway() {
        ::shutdown(socket_, SHUT_RDWR);
        thread_.join();
        ::close(socket_);
    }

    int answered() const { return answered_; }

    /// Runs a default search's window on `clock`: both rounds are answered
    /// and read before the window ends.
    void answerBothRounds(runtime::VirtualClock& clock) const {
        auto answeredAndSleeping = [&](int count) {
            while (answered_ < count) std::this_thread::yield();
            waitUntilSleeping(clock);
        };
        // Five targets a round, each answered twice for every location.
        auto round = 10 * static_cast<int>(locations_.size());
        answeredAndSleeping(round);
        clock.advance(std::chrono::seconds(1));
        answeredAndSleeping(2 * round);
        clock.advance(std::chrono::seconds(2));
    }

private:
    void serve() {
        char request[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        for (ssize_t size; (size = ::recvfrom(socket_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from),
                                              &length)) > 0;
             length = sizeof from) {
            std::string text(request, static_cast<std::size_t>(size));
            auto target = text.substr(text.find("\r\nST: ") + 6);
            target = target.substr(0, target.find("\r\n"));
            // One device, with a UDN of its own, at each location.
            for (std::size_t device = 0; device < locations_.size(); ++device) {
                auto answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + target + "\r\nUSN: uuid:gw" +
                              std::to_string(device) + "::" + target + "\r\nLOCATION: " + locations_[device] +
                              "\r\n\r\n";
                for (int copy = 0; copy < 2; ++copy) {
                    ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
                    ++answered_;
                }
            }
        }
    }

    std::vector<std::string> locations_;
    int socket_ = -1;
    std::atomic<int> answered_{0};
    std::thread thread_;
};

}  // namespace vantely::testing
