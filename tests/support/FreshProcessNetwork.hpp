#pragma once

// A whole test process in a network namespace of its own, for code whose
// work moves between process-wide thread pools: a pool's threads stay in
// the namespace of the thread that first used it, so a namespace taken by
// one test thread (as ScratchNetwork does) would not reach them. The body
// runs in a new process of the test executable (GoogleTest's thread-safe
// death-test style re-runs the test there), moved into a new namespace with
// loopback up before any pool exists; its assertion failures fail the test.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/ScratchNetwork.hpp"

namespace vantely::testing {

template <class Body>
void inFreshProcessNetwork(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNET) != 0 || !ip({"link", "set", "lo", "up"})) {
                std::fputs("cannot make a network namespace\n", stderr);
                _exit(2);
            }
            body();
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace vantely::testing
