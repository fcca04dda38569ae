/*
 * Turns a client error into text: the case name first, then errno and session error in
 * parentheses.
 */
#include "PCPProvider/PCPClientError.hpp"

#include <cstring>

namespace vantely {

std::string PCPClientError::description() const {
    std::string text(caseName(kind));
    if (posixCode) {
        const char* name = ::strerrorname_np(*posixCode);
        // strerrorname_np returns null for an unknown errno, which then appears as its number.
        text += "(" + (name ? std::string(name) : std::to_string(*posixCode)) + ")";
    }
    if (session) text += "(" + session->description() + ")";
    return text;
}

}  // namespace vantely
