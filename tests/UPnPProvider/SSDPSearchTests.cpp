// The search over a link of the test's own, to a scripted gateway that
// answers every search twice, as the lab's router daemon does; the window
// runs on a virtual clock.

#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Runtime/VirtualClock.hpp"
#include "UPnPProvider/SSDPSearch.hpp"
#include "tests/UPnPProvider/ScratchLink.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

/// Joined to 239.255.255.250:1900 on the router's eth0; answers each search
/// twice with a response for its target.
class DoublingGateway {
public:
    explicit DoublingGateway(const testing::ScratchRouterNamespace& router) {
        std::promise<void> listening;
        auto ready = listening.get_future();
        thread_ = std::thread([this, &router, &listening] {
            testing::enterNetworkNamespace(router.name());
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
            auto answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + target +
                          "\r\nUSN: uuid:gw::" + target + "\r\nLOCATION: http://10.77.0.1:5000/rootDesc.xml\r\n\r\n";
            for (int copy = 0; copy < 2; ++copy) {
                ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
                ++answered_;
            }
        }
    }

    int socket_ = -1;
    std::atomic<int> answered_{0};
    std::thread thread_;
};

struct SearchBench {
    testing::ScratchRouterNamespace router;
    testing::PeerThread loop;
    runtime::VirtualClock virtualClock;
    ApprovedLink link = testing::approveScratchLink(loop.executor());

    runtime::Task<SSDPSearchReport> start(SSDPSearchConfiguration configuration = {}) {
        return runtime::spawn(loop.executor(), SSDPSearch::run(link, std::move(configuration), virtualClock.clock()));
    }
    void waitUntilSleeping() {
        while (virtualClock.sleeperCount() == 0) std::this_thread::yield();
    }
    SSDPSearchReport result(const runtime::Task<SSDPSearchReport>& task) {
        return runtime::asio::co_spawn(loop.executor(), task.value(), runtime::asio::use_future).get();
    }
    SSDPSearchError failure(const runtime::Task<SSDPSearchReport>& task) {
        try {
            result(task);
        } catch (const SSDPSearchFailure& failure) {
            return failure.error();
        }
        ADD_FAILURE() << "the search succeeded";
        return {};
    }
};

TEST(SSDPSearch, TwoRoundsOfFiveTargetsFindOneResponderATargetAndCountTheRest) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        SearchBench bench;
        DoublingGateway gateway(bench.router);
        auto search = bench.start();
        auto waitForAnswers = [&](int count) {
            while (gateway.answered() < count) std::this_thread::yield();
            bench.waitUntilSleeping();
        };
        waitForAnswers(10);
        bench.virtualClock.advance(1s);
        waitForAnswers(20);
        bench.virtualClock.advance(2s);
        auto report = bench.result(search);
        ASSERT_EQ(report.responders.size(), 5u);
        for (std::size_t index = 0; index < 5; ++index) {
            EXPECT_EQ(report.responders[index].response.searchTarget,
                      SSDPSearchTarget::gatewayTargets()[index].value());
            EXPECT_EQ(report.responders[index].source, testing::address("10.77.0.1"));
        }
        EXPECT_EQ(report.datagrams, 20);
        EXPECT_EQ(report.duplicates, 15);
        EXPECT_EQ(report.malformed + report.offLink + report.overSourceLimit + report.discarded, 0);
    });
}

TEST(SSDPSearch, EndsOnCancellationAndOnAnIPv6Destination) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        SearchBench bench;
        auto search = bench.start();
        bench.waitUntilSleeping();
        search.cancel();
        EXPECT_EQ(bench.failure(search).kind, SSDPSearchError::Kind::cancelled);

        SSDPSearchConfiguration toIPv6;
        toIPv6.destination = SSDPDestination{testing::address("ff02::c"), 1900};
        auto refused = bench.failure(bench.start(toIPv6));
        EXPECT_EQ(refused.kind, SSDPSearchError::Kind::socket);
        EXPECT_EQ(refused.socket.operation, "sendto (IPv4 only)");
        EXPECT_EQ(refused.socket.code, EAFNOSUPPORT);

        // Nothing sent and nobody heard: an empty report when the window ends.
        SSDPSearchConfiguration silent;
        silent.rounds = 0;
        silent.window = 0s;
        EXPECT_EQ(bench.result(bench.start(silent)), SSDPSearchReport{});
    });
}

}  // namespace
}  // namespace vantely
