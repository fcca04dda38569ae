/*
 * Checks which strings may serve as the service or account part of an item name. The store turns
 * these parts into folder and file names, so a part must stay a single visible path component of
 * bounded length.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Platform/Keychain/KeychainItemName.hpp"

namespace vantely::keychain {
namespace {

TEST(KeychainItemName, NoNameReachesOutsideItsFolder) {
    struct Case {
        const char* label;
        std::string part;
        bool valid;
    };
    // The NUL case passes its length of 9 explicitly, since a plain C string would end after
    // "groups" and be valid.
    const Case cases[] = {
        {"an account", "groups-v1", true},
        {"a service with dots inside", "com.quenvik.vantely.link.pairing", true},
        {"the longest name", std::string(KeychainItemName::maximumLength, 'a'), true},
        {"empty", "", false},
        {"the folder itself", ".", false},
        {"the parent folder", "..", false},
        {"a hidden name, as the store's own files have", ".groups-v1.lock", false},
        {"a path", "pairing/../identity", false},
        {"a slash alone", "/", false},
        {"a NUL inside", std::string("groups\0v1", 9), false},
        {"one byte too long", std::string(KeychainItemName::maximumLength + 1, 'a'), false},
    };
    // The constructor must agree with isValidPart in both positions, so each string is tried once
    // as service and once as account.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(KeychainItemName::isValidPart(c.part), c.valid);
        if (c.valid) {
            EXPECT_NO_THROW(KeychainItemName(c.part, "account"));
            EXPECT_NO_THROW(KeychainItemName("service", c.part));
        } else {
            EXPECT_THROW(KeychainItemName(c.part, "account"), std::invalid_argument);
            EXPECT_THROW(KeychainItemName("service", c.part), std::invalid_argument);
        }
    }
}

}  // namespace
}  // namespace vantely::keychain
