#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

// How the tables keep records: canonical JSON text, read back under a bound.
// A stored record that no longer decodes is the service's own corruption.

namespace vantely::service {

/// Larger than any record the endpoints accept (a 128-change bundle stays
/// well below it).
inline constexpr std::size_t maximumStoredRecordBytes = 1 << 20;

template <class T>
std::string storedText(const T& record) {
    return coding::canonicalJSON(record);
}

template <class T>
T storedRecord(std::string_view text) {
    try {
        return coding::decodeJSON<T>(text, maximumStoredRecordBytes);
    } catch (const coding::DecodingError&) {
        fail(PairingError::corruptState);
    }
}

}  // namespace vantely::service
