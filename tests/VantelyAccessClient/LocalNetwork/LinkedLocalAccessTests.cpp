/*
 * Checks that copying a local access value does not copy its connection: closing the lease of the
 * copy and then that of the original reaches the same stream twice.
 */
#include <gtest/gtest.h>

#include "VantelyAccessClient/LocalNetwork/LinkedLocalAccess.hpp"
#include "tests/VantelyAccessClient/Transport/ScriptedGatewayStream.hpp"

namespace vantely {
namespace {

TEST(LinkedLocalAccess, CopiesShareTheConnection) {
    testing::ScriptedGatewayStream script;
    LinkedLocalAccess access{"Studio Mac", script.stream()};
    LinkedLocalAccess copy = access;
    copy.lease.close();
    access.lease.close();
    EXPECT_EQ(copy.host, "Studio Mac");
    EXPECT_EQ(script.closeCount(), 2) << "both close the one stream";
}

}  // namespace
}  // namespace vantely
