#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/Subprocess.hpp"

// The transfer store of a test process lives under $XDG_CACHE_HOME: every
// test executable that includes this keeps that folder in a private
// temporary folder of its own run, set before any test makes a store, so no
// test writes into the user's cache.

namespace vantely::testing {

class PrivateCacheHome : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("XDG_CACHE_HOME", folder_.path().c_str(), 1); }

private:
    TemporaryDirectory folder_;
};

/// One per executable, however many of its files include this.
inline const auto* const privateCacheHome = ::testing::AddGlobalTestEnvironment(new PrivateCacheHome);

}  // namespace vantely::testing
