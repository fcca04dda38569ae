/*
 * Sorts dns_sd error codes into failure cases, tells which of them end a request, and prints them.
 */
#include "SystemNATProvider/SystemNATFailure.hpp"

#include <ostream>

namespace vantely {

SystemNATFailure SystemNATFailure::ofCode(std::int32_t code) {
    switch (code) {
    case unsupportedCode: return {Unsupported{}};
    case disabledCode: return {Disabled{}};
    case serviceNotRunningCode: return {ServiceNotRunning{}};
    case connectionDefunctCode: return {ConnectionDefunct{}};
    case invalidRequestCode: return {InvalidRequest{}};
    // The code is kept in the case, so that description() can still show which one came.
    default: return {Other{code}};
    }
}

bool SystemNATFailure::endsRequest() const {
    return std::holds_alternative<ServiceNotRunning>(value) || std::holds_alternative<ConnectionDefunct>(value);
}

std::string SystemNATFailure::description() const {
    // Picked by the variant's index, so the names must stand in the order of Value's alternatives;
    // a case added there needs its name at the same place here.
    static constexpr const char* names[] = {"unsupported",       "disabled",       "serviceNotRunning",
                                            "connectionDefunct", "invalidRequest", "other"};
    if (const auto* other = std::get_if<Other>(&value)) return "other(" + std::to_string(other->code) + ")";
    return names[value.index()];
}

std::ostream& operator<<(std::ostream& out, const SystemNATFailure& failure) { return out << failure.description(); }

}  // namespace vantely
