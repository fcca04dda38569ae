/*
 * Checks which configured text turns the Link beta on, first by passing a table of near misses
 * around "YES" to the comparison, then by asking what the build itself was given.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "VantelyLinkPlatform/NativeSharing/LinkBetaConfiguration.hpp"

namespace vantely {
namespace {

TEST(LinkBetaConfiguration, OnlyExactlyYESEnables) {
    struct Case {
        std::optional<std::string_view> value;
        bool enabled;
    };
    for (const auto& [value, enabled] :
         {Case{"YES", true}, Case{"yes", false}, Case{"Yes", false}, Case{"YES ", false}, Case{" YES", false},
          Case{"1", false}, Case{"true", false}, Case{"", false}, Case{std::nullopt, false}}) {
        // An absent value has no text to print, so the message substitutes a marker rather than
        // dereference an empty optional.
        EXPECT_EQ(LinkBetaConfiguration::isEnabledValue(value), enabled) << (value ? *value : "(absent)");
    }
}

TEST(LinkBetaConfiguration, TheDefaultBuildEnablesIt) {
    // The test tree is configured with the default, "YES".
    EXPECT_TRUE(LinkBetaConfiguration::isEnabled());
}

}  // namespace
}  // namespace vantely
