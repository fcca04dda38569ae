#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Core/UUID.hpp"

// The URL shape shared by join and share links: https on the configured
// service host (ProcessServiceSettings.hpp) with the path "/<kind>/<id>", or
// vantely://<kind>/<id>, and the payload as a base64url fragment; and the
// fixed fields of the compact records they carry. A link names the
// deployment it belongs to, and one of another is refused.

namespace vantely {

/// What a link URL carries before its record is read.
struct LinkURLContent {
    Bytes payload;
    /// The last path component, which names the invitation for compact records.
    std::string lastPathComponent;
};

/// Checks every rule of the URL itself (its length was checked when its text
/// was parsed) and returns its decoded payload; fails with
/// `PairingError::invalidLink`, also for an https link on a host other than
/// the configured one. `now` must leave room for a 600-second window.
LinkURLContent readLinkURL(const URL& url, std::int64_t now, std::string_view kind);

/// True when the path names `invitationID` in the form of the URL's scheme.
bool linkPathNames(const URL& url, std::string_view kind, const UUID& invitationID);

/// https://<configured service host>/<kind>/<id in lower case>#<base64url of record>.
std::string linkURLText(std::string_view kind, const UUID& invitationID, ByteView record);

/// The next `size` bytes of a compact link record; fails with
/// `PairingError::invalidLink` when the record ends first.
ByteView takeLinkField(ByteReader& reader, std::size_t size);

/// From inside a catch block: a link record that does not decode, holds a key
/// or signature that does not parse or fails a check of its fields is
/// rethrown as `PairingError::invalidLink`; any other exception as it is.
[[noreturn]] void rethrowAsInvalidLink();

/// Runs `read`, which reads a link's record and checks its fields, so that
/// however the record is malformed the link is what is reported wrong.
template <class Read>
auto readLinkRecord(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (...) {
        rethrowAsInvalidLink();
    }
}

}  // namespace vantely
