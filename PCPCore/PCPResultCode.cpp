/*
 * Turns a PCP result code into text, by table for known codes and by number for the rest.
 */
#include "PCPCore/PCPResultCode.hpp"

#include <array>
#include <ostream>
#include <string_view>

namespace vantely {

std::string PCPResultCode::description() const {
    // The raw value is the index, so order matters: 8 gives "NO_RESOURCES".
    static constexpr std::array<std::string_view, 14> names{
        "SUCCESS",        "UNSUPP_VERSION", "NOT_AUTHORIZED",  "MALFORMED_REQUEST",      "UNSUPP_OPCODE",
        "UNSUPP_OPTION",  "MALFORMED_OPTION", "NETWORK_FAILURE", "NO_RESOURCES",         "UNSUPP_PROTOCOL",
        "USER_EX_QUOTA",  "CANNOT_PROVIDE_EXTERNAL", "ADDRESS_MISMATCH", "EXCESSIVE_REMOTE_PEERS"};
    // Keeps codes above 13 from reading past the table.
    if (rawValue < names.size()) return std::string(names[rawValue]);
    return "RESULT_" + std::to_string(rawValue);
}

std::ostream& operator<<(std::ostream& out, const PCPResultCode& code) { return out << code.description(); }

}  // namespace vantely
