#include <gtest/gtest.h>

#include "VantelyAccessClient/Transport/NativeRFBBanner.hpp"

namespace vantely {
namespace {

struct BannerCase {
    std::string bytes;
    bool valid;
};

class NativeRFBBannerCheck : public ::testing::TestWithParam<BannerCase> {};

TEST_P(NativeRFBBannerCheck, AcceptsExactlyTheVersionMessage) {
    EXPECT_EQ(NativeRFBBanner::isValid(viewOf(GetParam().bytes)), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Banners, NativeRFBBannerCheck,
                         ::testing::Values(BannerCase{"RFB 003.008\n", true}, BannerCase{"RFB 003.889\n", true},
                                           BannerCase{"RFB 999.000\n", true}, BannerCase{"RFB 03.008\n", false},
                                           BannerCase{"RFB 003.0088", false}, BannerCase{"RFB 003.008\r", false},
                                           BannerCase{"RFB 00a.008\n", false}, BannerCase{"RFB 003.00x\n", false},
                                           BannerCase{"RFB 003,008\n", false}, BannerCase{"rfb 003.008\n", false},
                                           BannerCase{"RFB 003.008\n\n", false}, BannerCase{"", false},
                                           BannerCase{"SSH-2.0-x\r\n", false}));

}  // namespace
}  // namespace vantely
