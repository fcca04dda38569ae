/*
 * Writes a channel failure as one line of text: the case name, the values that case uses, and a
 * note when the request was not sent.
 */
#include "UPnPProvider/HTTPChannelError.hpp"

namespace vantely {
namespace {

std::string addressText(const std::optional<InternetAddress>& address) {
    return address ? address->description() : "nil";
}

}  // namespace

std::string HTTPChannelReason::description() const {
    std::string name(caseName(kind));
    switch (kind) {
    case Kind::connectionFailed: return name + "(\"" + text + "\")";
    case Kind::diverted: return name + "(local: " + addressText(local) + ", remote: " + addressText(remote) + ")";
    case Kind::malformedResponse: return name + "(" + std::string(caseName(parseError.kind)) + ")";
    case Kind::redirectRefused: return name + "(statusCode: " + std::to_string(statusCode) + ")";
    default: return name;
    }
}

std::string HTTPChannelError::description() const {
    // A timeout reads "timedOut (request not sent)" when the flag is false and plain "timedOut"
    // when the request may have arrived.
    return reason.description() + (requestMayHaveArrived ? "" : " (request not sent)");
}

}  // namespace vantely
