#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantely::keychain {

/// The (service, account) pair that names one item. Both parts are checked
/// once, here, so that no name can reach outside its store: each is 1 to
/// `maximumLength` bytes without '/' or NUL and does not start with '.'
/// (which also rules out "." and ".." and keeps item names apart from the
/// store's own files).
class KeychainItemName {
public:
    static constexpr std::size_t maximumLength = 128;

    /// Throws std::invalid_argument for a name that breaks the rule.
    KeychainItemName(std::string service, std::string account);

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

    friend bool operator==(const KeychainItemName&, const KeychainItemName&) = default;
    friend auto operator<=>(const KeychainItemName&, const KeychainItemName&) = default;

    /// Whether `part` may be a service or an account name.
    static bool isValidPart(std::string_view part);

private:
    std::string service_;
    std::string account_;
};

}  // namespace vantely::keychain
