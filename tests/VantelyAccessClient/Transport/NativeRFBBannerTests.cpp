/*
 * Checks with a table of byte strings that a banner counts as valid only as RFB, a space, three
 * digits, a point, three digits and a newline.
 */
#include <gtest/gtest.h>

#include "VantelyAccessClient/Transport/NativeRFBBanner.hpp"

namespace vantely {
namespace {

// Any digits will do, as 999.000 shows. Two of the bad cases are also twelve bytes long, so length
// alone cannot decide.
TEST(NativeRFBBanner, AcceptsExactlyTheVersionMessage) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"RFB 003.008\n", true},   {"RFB 003.889\n", true},  {"RFB 999.000\n", true},
        {"RFB 03.008\n", false},   {"RFB 003.0088", false},  {"RFB 003.008\r", false},
        {"RFB 00a.008\n", false},  {"RFB 003.00x\n", false}, {"RFB 003,008\n", false},
        {"rfb 003.008\n", false},  {"RFB 003.008\n\n", false}, {"", false},
        {"SSH-2.0-x\r\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeRFBBanner::isValid(viewOf(c.bytes)), c.valid) << c.bytes;
}

}  // namespace
}  // namespace vantely
