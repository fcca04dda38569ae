/*
 * Checks the service and account when a name is constructed, throwing before an invalid one can be
 * used.
 */
#include "Platform/Keychain/KeychainItemName.hpp"

#include <stdexcept>
#include <utility>

namespace vantely::keychain {

bool KeychainItemName::isValidPart(std::string_view part) {
    // The explicit length 2 keeps the NUL in the search set; a plain literal would end at the
    // slash.
    return !part.empty() && part.size() <= maximumLength && part.front() != '.' &&
           part.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

KeychainItemName::KeychainItemName(std::string service, std::string account)
    : service_(std::move(service)), account_(std::move(account)) {
    if (!isValidPart(service_)) throw std::invalid_argument("not a keychain service name");
    if (!isValidPart(account_)) throw std::invalid_argument("not a keychain account name");
}

}  // namespace vantely::keychain
