/*
 * Checks a typed username and password against byte limits.
 */
#include "VantelyClient/RemoteCredentialRequirements.hpp"

#include <utility>

namespace vantely {

bool RemoteCredentialRequirements::accepts(std::string_view username, std::string_view password) const {
    // A plain <= would turn a limit of -1 into a huge unsigned number.
    return !username.empty() && std::cmp_less_equal(username.size(), maximumUsernameUTF8Bytes) &&
           std::cmp_less_equal(password.size(), maximumPasswordUTF8Bytes) &&
           username.find('\0') == std::string_view::npos && password.find('\0') == std::string_view::npos;
}

}  // namespace vantely
