#pragma once

// A test body in a new process of the test executable, before any of the
// process-wide thread pools exists: GoogleTest's thread-safe death-test
// style re-runs the test there, and the body's assertion failures fail the
// test. For bodies that fork (a child would inherit a pool without its
// threads) and for bodies whose work moves between the pools in a network
// namespace of their own: a pool's threads stay in the namespace of the
// thread that first used it, so a namespace taken by one test thread (as
// ScratchNetwork does) would not reach them.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/ScratchNetwork.hpp"

namespace vantely::testing {

template <class Body>
void inFreshTestProcess(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

/// The body in a fresh test process moved into a new network namespace, loopback up.
template <class Body>
void inFreshProcessNetwork(Body body) {
    inFreshTestProcess([&] {
        if (unshare(CLONE_NEWNET) != 0 || !ip({"link", "set", "lo", "up"})) {
            std::fputs("cannot make a network namespace\n", stderr);
            _exit(2);
        }
        body();
    });
}

}  // namespace vantely::testing
