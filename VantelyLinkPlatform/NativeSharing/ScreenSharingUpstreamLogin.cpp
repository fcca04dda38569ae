/*
 * Takes the client's part in an RFB 3.8 opening on a fresh upstream: version, security type, a
 * password response if one is needed, and the result. It stops before ClientInit, which the
 * consent opening forwards from the real client afterwards. Steps run strictly in turn, since each
 * reply depends on what the server just sent. An unacceptable answer throws, and the consent
 * opening turns that into a refusal for its client. The version parser here also serves the relay
 * of the first upstream.
 */
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingUpstreamLogin.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "Platform/ScreenSharing/VNCPassword.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeRFBOpening.hpp"
#include "VantelyAccessClient/Transport/NativeRFBBanner.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;

/// RFC 6143 7.2: the security types the front can pass itself.
constexpr std::uint8_t loginSecurityNone = 1, loginSecurityVncAuth = 2;
/// RFC 6143 7.2.2: the VncAuth challenge and response.
constexpr std::size_t loginChallengeLength = 16;

void requireLoginStep(bool condition) {
    if (!condition) throw GatewayFailure(GatewayError::nativeUnavailable);
}

}  // namespace

// Gives the minor version of a 003 banner, and nothing for any other major version. "RFB
// 003.008\n" has the digits 0, 0, 8 at offsets 8 to 10 and yields 8; "003.889" yields 889. The
// length check comes first so that both subspans stay in range.
std::optional<unsigned> ScreenSharingRFBVersion::minorOf(ByteView line) {
    if (line.size() != NativeRFBBanner::length || !NativeRFBBanner::isValid(line)) return std::nullopt;
    if (textOf(line.subspan(0, 8)) != "RFB 003.") return std::nullopt;
    unsigned minor = 0;
    for (std::uint8_t digit : line.subspan(8, 3)) minor = minor * 10 + (digit - '0');
    return minor;
}

awaitable<void> logInToScreenSharingServer(GatewayByteStream upstream, std::function<GatewayWritePermit()> permit,
                                           std::string passwordFile) {
    // The permit is fetched anew for each write, so a send from the client during the login is
    // taken into account by the next one.
    auto send = [&](Bytes bytes) { return upstream.sendChunk(std::move(bytes), permit()); };

    auto readingBanner = upstream.receiveExactly(NativeRFBBanner::length);
    const Bytes banner = co_await std::move(readingBanner);
    const std::optional<unsigned> minor = ScreenSharingRFBVersion::minorOf(banner);
    // The reply below is always 3.8, so a server offering less is turned away, while one offering
    // a higher minor is still answered with 3.8.
    requireLoginStep(minor && *minor >= ScreenSharingRFBVersion::firstReasonMinor);
    auto answering = send(bytesOf("RFB 003.008\n"));
    co_await std::move(answering);

    auto readingCount = upstream.receiveExactly(1);
    const Bytes count = co_await std::move(readingCount);
    // No type: a reason follows, which nobody here would read.
    requireLoginStep(count[0] != 0);
    auto readingTypes = upstream.receiveExactly(count[0]);
    const Bytes types = co_await std::move(readingTypes);
    const auto lists = [&](std::uint8_t type) { return std::find(types.begin(), types.end(), type) != types.end(); };

    // None wins when both types are listed, and the password file is then not read at all.
    if (lists(loginSecurityNone)) {
        auto choosing = send(Bytes{loginSecurityNone});
        co_await std::move(choosing);
    } else {
        requireLoginStep(lists(loginSecurityVncAuth));
        // The password is read before the type is chosen, so without a usable one the login ends
        // before the server is asked for a challenge.
        const screensharing::VNCPasswordFile file = screensharing::readVNCPasswordFile(passwordFile);
        const auto* password = std::get_if<screensharing::VNCPassword>(&file);
        requireLoginStep(password != nullptr);
        auto choosing = send(Bytes{loginSecurityVncAuth});
        co_await std::move(choosing);
        auto readingChallenge = upstream.receiveExactly(loginChallengeLength);
        const Bytes challengeBytes = co_await std::move(readingChallenge);
        std::array<std::uint8_t, loginChallengeLength> challenge{};
        std::copy(challengeBytes.begin(), challengeBytes.end(), challenge.begin());
        const auto response = password->respond(challenge);
        auto responding = send(Bytes(response.begin(), response.end()));
        co_await std::move(responding);
    }

    // In 3.8 the server sends a result after None as well, so both branches meet here. On a failed
    // result the reason that follows is left unread.
    auto readingResult = upstream.receiveExactly(NativeRFBOpening::acceptedResult.size());
    const Bytes result = co_await std::move(readingResult);
    requireLoginStep(std::equal(result.begin(), result.end(), NativeRFBOpening::acceptedResult.begin()));
}

}  // namespace vantely
