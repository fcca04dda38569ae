/*
 * Checks, decodes and builds the URLs of join and share links. Reading starts in readLinkURL,
 * which tests the URL and decodes its fragment; takeLinkField then cuts fields from such a
 * payload, and linkPathNames ties the path to an invitation. linkURLText builds the https form
 * without checking the record's size.
 */
#include "VantelyAccessProtocol/LinkURL.hpp"

#include <algorithm>
#include <limits>

#include "Platform/Coding/DecodingError.hpp"
#include "Platform/Core/Base64.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessProtocol/LinkConstants.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

namespace {
// Keeps now + 600 from overflowing: at this limit the sum is exactly the largest int64.
constexpr std::int64_t latestUsableNow = std::numeric_limits<std::int64_t>::max() - 600;
}

// A link's length is checked where its text becomes a URL, before the text is
// copied: no URL is longer than a link may be.
static_assert(URL::maximumLength <= link_constants::maximumLinkURLBytes);

LinkURLContent readLinkURL(const URL& url, std::int64_t now, std::string_view kind) {
    require(now >= 0 && now <= latestUsableNow, PairingError::invalidLink);
    require(!url.portText().has_value(), PairingError::invalidLink);
    require(!url.user() && !url.password() && !url.query(), PairingError::invalidLink);
    bool serviceForm = url.scheme() == "https" && url.host() == settings::processServiceSettings().serviceHost;
    // Here the kind is the host. An https link carries it in the path, which only linkPathNames
    // compares.
    bool appForm = url.scheme() == "vantely" && url.host() == kind;
    require(serviceForm || appForm, PairingError::invalidLink);
    require(url.fragment().has_value(), PairingError::invalidLink);
    auto payload = base64URLDecode(*url.fragment());
    require(payload.has_value(), PairingError::invalidLink);
    require(payload->size() <= link_constants::maximumLinkPayloadBytes, PairingError::invalidLink);
    return {std::move(*payload), url.lastPathComponent()};
}

bool linkPathNames(const URL& url, std::string_view kind, const UUID& invitationID) {
    std::string path = url.path();
    // Lowering the whole path lets an id in capitals match, but `kind` is not lowered, so callers
    // must pass it in lower case.
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string prefix = url.scheme() == "https" ? "/" + std::string(kind) + "/" : "/";
    return path == prefix + invitationID.lowercaseText();
}

std::string linkURLText(std::string_view kind, const UUID& invitationID, ByteView record) {
    return "https://" + settings::processServiceSettings().serviceHost + "/" + std::string(kind) + "/" +
           invitationID.lowercaseText() + "#" + base64URLEncode(record);
}

ByteView takeLinkField(ByteReader& reader, std::size_t size) {
    auto field = reader.take(size);
    require(field.has_value(), PairingError::invalidLink);
    return *field;
}

void rethrowAsInvalidLink() {
    try {
        // A bare throw needs an exception in flight; without one the program terminates. The
        // listed types fall through to fail below, others leave unchanged.
        throw;
    } catch (const coding::DecodingError&) {
    } catch (const crypto::KeyParsingError&) {
    } catch (const crypto::SignatureParsingError&) {
    } catch (const PairingFailure&) {
    }
    fail(PairingError::invalidLink);
}

}  // namespace vantely
