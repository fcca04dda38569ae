#include "UPnPProvider/UPnPControlError.hpp"

namespace vantely {

bool UPnPControlError::requestMayHaveArrived() const {
    switch (kind) {
    case Kind::argument: return false;
    case Kind::transport: return transport.requestMayHaveArrived;
    case Kind::response: return true;
    }
    return true;
}

std::string UPnPControlError::description() const {
    // Payloads show their case names only: their values may be router text.
    switch (kind) {
    case Kind::argument: return "argument " + std::string(caseName(argument.kind));
    case Kind::transport: return "transport " + transport.description();
    case Kind::response: return "response " + std::string(caseName(response.kind));
    }
    return {};
}

}  // namespace vantely
