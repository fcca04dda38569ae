#pragma once

// A process that runs out of descriptors, for tests of what it then does: a
// child process with a low limit, so the table fills at little cost, and
// every descriptor left taken until the test gives them back.
//
// The child is the test program started afresh (GoogleTest's threadsafe
// death-test style) rather than a fork: a fork of a program with threads may
// not start threads of its own under ThreadSanitizer, and the code under test
// needs them.
//
// UndefinedBehaviorSanitizer checks an object's dynamic type, the first time
// it meets the pair of types, through a pipe it opens; with the table full
// that fails and it reports an "invalid vptr" that is not there. So whatever
// runs while the descriptors are taken must have run once before, and what
// was started before must have finished.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"

namespace vantely::testing {

/// Writes the failures of the running test to standard error, where the
/// parent shows a death test's child: the child prints no results itself.
inline void reportFailuresOfChild() {
    const auto& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int index = 0; index < result.total_part_count(); ++index) {
        const auto& part = result.GetTestPartResult(index);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                         part.message());
    }
}

/// Runs `body` in a child process that may have at most `limit` descriptors
/// open; the test fails unless every expectation of the body held there.
/// The child runs the current test again up to this call before it runs
/// `body`, so call it first in a test.
template <class Body>
void inChildWithDescriptorLimit(rlim_t limit, Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit descriptors{};
            ::getrlimit(RLIMIT_NOFILE, &descriptors);
            descriptors.rlim_cur = limit;
            if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) ::_exit(2);
            body();
            reportFailuresOfChild();
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

/// Runs one task asleep on `clock`, which nothing else sleeps on, to its end
/// on `executor`: what a component pausing on that clock runs while the
/// descriptors are taken.
inline void sleepOnceOn(const runtime::asio::any_io_executor& executor, runtime::VirtualClock& clock) {
    auto sleeping =
        runtime::spawn(executor, [sleep = clock.clock().sleep] { return sleep(std::chrono::milliseconds(1)); });
    while (clock.sleeperCount() == 0) std::this_thread::yield();
    clock.advance(std::chrono::milliseconds(1));
    while (!sleeping.isFinished()) std::this_thread::yield();
}

/// Follows the pauses a listener takes on `clock` while each of its accepts
/// fails, advancing past each, until one is as long as the one before, and
/// checks them: a few milliseconds first, twice as long each time, about a
/// second at most. `nextPause` waits for the listener's next pause and gives
/// its length, or nothing (the test failed) when the listener ended instead.
/// The longest pause, which the listener has just begun; nothing on failure.
inline std::optional<runtime::Clock::duration> followAcceptPauses(
    runtime::VirtualClock& clock, const std::function<std::optional<runtime::Clock::duration>()>& nextPause) {
    using namespace std::chrono_literals;
    std::vector<runtime::Clock::duration> seen;
    for (;;) {
        auto pause = nextPause();
        if (!pause) return std::nullopt;
        if (!seen.empty() && *pause == seen.back()) break;
        seen.push_back(*pause);
        if (seen.size() >= 16) {
            ADD_FAILURE() << "the pauses keep growing";
            return std::nullopt;
        }
        clock.advance(*pause);
    }
    EXPECT_GE(seen.front(), 1ms);
    EXPECT_LE(seen.front(), 10ms);
    for (std::size_t next = 1; next < seen.size(); ++next) EXPECT_EQ(seen[next], 2 * seen[next - 1]);
    EXPECT_GE(seen.back(), 500ms);
    EXPECT_LE(seen.back(), 1100ms);
    return seen.back();
}

/// Whether every thread of the process but the caller sleeps (waits for
/// work, a lock or time) at one look.
inline bool otherThreadsAsleep() {
    auto caller = std::to_string(::gettid());
    for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
        if (thread.path().filename() == caller) continue;
        std::ifstream stat(thread.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "id (name) state ...": the name may hold anything but ends at the last parenthesis.
        auto nameEnd = line.rfind(')');
        if (nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'S') return false;
    }
    return true;
}

/// Every descriptor the process has left, held until released or destroyed:
/// meanwhile whatever opens one (a socket, an accept) fails with EMFILE.
/// They are taken once every other thread has gone to sleep, so no work
/// begun earlier is still under way.
class TakenDescriptors {
public:
    TakenDescriptors() {
        // Two looks in a row: a thread seen asleep may have been woken since
        // by one looked at later.
        for (int quiet = 0; quiet < 2; std::this_thread::yield()) quiet = otherThreadsAsleep() ? quiet + 1 : 0;
        for (;;) {
            int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                exhausted_ = errno == EMFILE;
                return;
            }
            taken_.push_back(fd);
        }
    }
    ~TakenDescriptors() { release(); }
    TakenDescriptors(const TakenDescriptors&) = delete;
    TakenDescriptors& operator=(const TakenDescriptors&) = delete;

    /// Whether the table filled up (rather than /dev/null failing otherwise).
    bool exhausted() const { return exhausted_; }

    void release() {
        for (int fd : taken_) ::close(fd);
        taken_.clear();
    }

private:
    std::vector<int> taken_;
    bool exhausted_ = false;
};

}  // namespace vantely::testing
