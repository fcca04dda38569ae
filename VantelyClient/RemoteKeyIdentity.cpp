/*
 * Compares two key identities by alternative first, so a Symbol and a physical key are unequal on
 * either side, and supplies the redacted printers.
 */
#include "VantelyClient/RemoteKeyIdentity.hpp"

#include <ostream>

namespace vantely {

bool operator==(const RemoteKeyIdentity& a, const RemoteKeyIdentity& b) {
    if (const auto* symbol = std::get_if<RemoteKeyIdentity::Symbol>(&a.value)) {
        const auto* other = std::get_if<RemoteKeyIdentity::Symbol>(&b.value);
        return other != nullptr && other->keysym == symbol->keysym;
    }
    // The variant has two alternatives, so std::get finds the physical key here.
    const auto& key = std::get<RemotePhysicalKey>(a.value);
    const auto* other = std::get_if<RemotePhysicalKey>(&b.value);
    return other != nullptr && other->keyCode == key.keyCode && other->keyboardType == key.keyboardType;
}

VANTELY_DEFINE_REDACTED_PRINTERS(RemoteKeyIdentity)

}  // namespace vantely
