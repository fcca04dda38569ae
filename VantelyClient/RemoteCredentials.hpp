#pragma once

#include <string>

#include "VantelyClient/RedactedPrinting.hpp"

namespace vantely {

/// An account name and password typed by the user. It prints only its type
/// name and has no equality.
struct RemoteCredentials {
    std::string username;
    std::string password;
};

VANTELY_REDACTED_PRINTERS(RemoteCredentials)

}  // namespace vantely
