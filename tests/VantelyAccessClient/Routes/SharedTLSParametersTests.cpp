#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Crypto/P256.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/Routes/SharedTLSParameters.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using runtime::testing::TestLoop;
using Parameters = std::shared_ptr<net::TLSParameters>;

/// A build the test counts and holds open until it lets it finish; the
/// builds listed in `failing` (counted from 1) fail.
class HeldBuild {
public:
    explicit HeldBuild(std::vector<int> failing = {}) : failing_(std::move(failing)) {}

    SharedTLSParameters::Provider provider() {
        return [this]() -> awaitable<Parameters> {
            int number = ++started_;
            auto opening = gate_.wait();
            co_await std::move(opening);
            for (int failing : failing_)
                if (failing == number) throw std::runtime_error("build " + std::to_string(number) + " failed");
            co_return PeerTLSOptions::parameters(PeerTLSIdentity(key_), "test", [](const Bytes&) { return true; });
        };
    }
    /// Lets every build that waits, and every later one, finish.
    void open() { gate_.open(); }
    int started() const { return started_; }

private:
    /// Wakes every build waiting on it, at once or later.
    class Gate {
    public:
        awaitable<void> wait() {
            runtime::Completion<> opened;
            bool isOpen = false;
            {
                std::lock_guard lock(mutex_);
                isOpen = open_;
                if (!isOpen) waiting_.push_back(opened);
            }
            if (isOpen) co_return;
            auto waiting = opened.wait();
            co_await std::move(waiting);
        }
        void open() {
            std::vector<runtime::Completion<>> waiting;
            {
                std::lock_guard lock(mutex_);
                open_ = true;
                waiting.swap(waiting_);
            }
            for (auto& completion : waiting) completion.resume();
        }

    private:
        std::mutex mutex_;
        bool open_ = false;
        std::vector<runtime::Completion<>> waiting_;
    };

    crypto::P256PrivateKey key_ = crypto::P256PrivateKey::generate();
    std::vector<int> failing_;
    std::atomic<int> started_{0};
    Gate gate_;
};

TEST(SharedTLSParameters, CallersDuringABuildShareItAndLaterCallersKeepIt) {
    TestLoop loop;
    HeldBuild build;
    auto shared = SharedTLSParameters::over(build.provider());
    auto first = runtime::spawn(loop.executor(), shared());
    runtime::testing::waitUntil([&] { return build.started() == 1; }, "the first build");
    auto second = runtime::spawn(loop.executor(), shared());
    auto third = runtime::spawn(loop.executor(), shared());
    build.open();

    Parameters built = loop.wait(first);
    ASSERT_TRUE(built);
    EXPECT_EQ(loop.wait(second), built);
    EXPECT_EQ(loop.wait(third), built);
    EXPECT_EQ(loop.run(shared()), built);
    EXPECT_EQ(build.started(), 1);
}

TEST(SharedTLSParameters, AFailedBuildIsNotKept) {
    TestLoop loop;
    HeldBuild build({1});
    build.open();
    auto shared = SharedTLSParameters::over(build.provider());
    EXPECT_THROW(loop.run(shared()), std::runtime_error);

    Parameters built = loop.run(shared());
    ASSERT_TRUE(built);
    EXPECT_EQ(loop.run(shared()), built);
    EXPECT_EQ(build.started(), 2);
}

TEST(SharedTLSParameters, ACallerWaitingOnACancelledBuildBuildsInItsPlace) {
    TestLoop loop;
    HeldBuild build;
    auto shared = SharedTLSParameters::over(build.provider());
    auto cancelled = runtime::spawn(loop.executor(), shared());
    runtime::testing::waitUntil([&] { return build.started() == 1; }, "the first build");
    auto waiting = runtime::spawn(loop.executor(), shared());
    cancelled.cancel();
    EXPECT_TRUE(runtime::testing::endsAborted(loop, cancelled));
    build.open();

    Parameters built = loop.wait(waiting);
    ASSERT_TRUE(built);
    EXPECT_EQ(build.started(), 2);
}

}  // namespace
}  // namespace vantely
