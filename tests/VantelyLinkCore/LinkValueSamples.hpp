#pragma once

#include <cstdint>
#include <string>

#include "Platform/Core/UUID.hpp"
#include "VantelyLinkCore/LinkDeviceIdentity.hpp"

namespace vantely::testing {

/// A recognisable request or session id: every byte is `mark`.
inline UUID linkSampleID(std::uint8_t mark) {
    UUID::Storage bytes{};
    bytes.fill(mark);
    return UUID(bytes);
}

/// An identity whose key bytes are `mark`; the fingerprint stands in for the
/// digest, which these values never check.
inline LinkDeviceIdentity linkSampleIdentity(std::uint8_t mark, std::string fingerprint = "00FF") {
    return LinkDeviceIdentity{linkSampleID(mark), Bytes(65, mark), std::move(fingerprint)};
}

}  // namespace vantely::testing
