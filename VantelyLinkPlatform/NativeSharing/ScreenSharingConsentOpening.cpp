#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsentOpening.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/ScreenSharing/VNCPassword.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeRFBOpening.hpp"
#include "VantelyAccessClient/Transport/NativeRFBBanner.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingKeyExchange.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingUpstreamLogin.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;
using Link = std::shared_ptr<ScreenSharingConsentFrontLink>;

/// The guest consent security type, which the front adds to a server's list.
constexpr std::uint8_t frontConsentType = 32;
/// RFC 6143 7.2: the types the front can log in with itself.
constexpr std::uint8_t frontNoneType = 1, frontVncAuthType = 2;
/// A list is one byte of count: 255 types leave no room for one more.
constexpr std::size_t longestFrontTypeList = 255;

constexpr std::string_view frontRefusedReason = "The local user did not allow the connection.";
constexpr std::string_view frontUnreachableReason = "The Screen Sharing server could not be reached.";

bool frontLists(ByteView types, std::uint8_t type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

/// Whether the front could log in itself after the local user accepts.
bool frontCanPassTheServer(ByteView types, const ScreenSharingConsentSettings& settings) {
    if (frontLists(types, frontNoneType)) return true;
    return frontLists(types, frontVncAuthType) && std::holds_alternative<screensharing::VNCPassword>(
                                                      screensharing::readVNCPasswordFile(settings.passwordFile));
}

awaitable<void> sendFrontUpstream(const Link& link, const GatewayByteStream& upstream, Bytes bytes) {
    auto sending = upstream.sendChunk(std::move(bytes), link->latestPermit());
    co_await std::move(sending);
}

/// RFC 6143 7.1.3: a failed SecurityResult, with its reason from 3.8 on.
void refuseFrontClient(const Link& link, unsigned minor, std::string_view reason) {
    Bytes result{0, 0, 0, 1};
    if (minor >= ScreenSharingRFBVersion::firstReasonMinor) {
        const auto length = static_cast<std::uint32_t>(reason.size());
        append(result, Bytes{std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                             std::uint8_t(length)});
        append(result, reason);
    }
    link->toClient(result);
    link->end(nullptr);
}

awaitable<bool> frontPromptAnswer(std::function<awaitable<bool>(ConsentRequest)> prompt, ConsentRequest request) {
    try {
        auto asking = prompt(request);
        co_return co_await std::move(asking);
    } catch (const runtime::TaskCancelled&) {
        throw;
    } catch (...) {
        // A prompt that cannot ask gives no consent.
        co_return false;
    }
}

awaitable<bool> frontRefusalAtDeadline(HostAccessClock clock, runtime::ContinuousInstant deadline) {
    auto sleeping = clock.sleepUntil(deadline);
    co_await std::move(sleeping);
    co_return false;
}

/// The local user's answer: no without a prompt, at the deadline, or when
/// the prompt fails; cancelling the opening withdraws the question.
awaitable<bool> askFrontLocalUser(const ScreenSharingConsentFrontServices& services) {
    ScreenSharingConsentSettings settings = services.settings();
    if (!settings.prompt) co_return false;
    const ConsentRequest request{services.clock.read().instant + ScreenSharingConsentFront::promptLimit};
    std::vector<awaitable<bool>> contenders;
    contenders.push_back(frontPromptAnswer(std::move(settings.prompt), request));
    contenders.push_back(frontRefusalAtDeadline(services.clock, request.deadline));
    auto racing = runtime::race(std::move(contenders));
    co_return co_await std::move(racing);
}

/// A fresh upstream, made current and logged in; false when any step fails.
awaitable<bool> connectFrontLoggedIn(const Link& link, const ScreenSharingConsentFrontServices& services,
                                     GatewayByteStream& fresh) {
    try {
        PreparedNativeScreenSharing prepared = services.openUpstream();
        fresh = prepared.stream;
        link->adoptUpstream(fresh);
        prepared.start();
        auto loggingIn = logInToScreenSharingServer(
            fresh, [link] { return link->latestPermit(); }, services.settings().passwordFile);
        co_await std::move(loggingIn);
        co_return true;
    } catch (const runtime::TaskCancelled&) {
        throw;
    } catch (...) {
        co_return false;
    }
}

/// The consent path of a client that chose guest consent: the key exchange,
/// the question, the fresh upstream and the initialisation.
awaitable<void> admitFrontWithConsent(const Link& link, const ScreenSharingConsentFrontServices& services,
                                      unsigned minor) {
    // The first connection has shown the server's opening; the desktop comes through a fresh one.
    link->dropUpstream();
    link->toClient(ScreenSharingKeyExchange::serverOffer());
    auto readingResponse = link->fromClient(ScreenSharingKeyExchange::responseLength);
    co_await std::move(readingResponse);

    auto asking = askFrontLocalUser(services);
    const bool allowed = co_await std::move(asking);
    if (!allowed) {
        refuseFrontClient(link, minor, frontRefusedReason);
        co_return;
    }
    GatewayByteStream fresh;
    auto connecting = connectFrontLoggedIn(link, services, fresh);
    const bool loggedIn = co_await std::move(connecting);
    // Nobody is told "accepted" without a desktop behind it.
    if (!loggedIn) {
        refuseFrontClient(link, minor, frontUnreachableReason);
        co_return;
    }

    link->toClient(NativeRFBOpening::acceptedResult);
    auto readingClientInit = link->fromClient(1);
    Bytes clientInit = co_await std::move(readingClientInit);
    auto forwarding = sendFrontUpstream(link, fresh, std::move(clientInit));
    co_await std::move(forwarding);
    auto readingHeader = fresh.receiveExactly(NativeRFBOpening::serverInitHeaderLength);
    Bytes serverInit = co_await std::move(readingHeader);
    ByteReader reader(serverInit);
    reader.take(NativeRFBOpening::serverInitHeaderLength - 4);
    const std::uint32_t nameLength = *reader.readBigEndian<std::uint32_t>();
    if (nameLength > NativeRFBOpening::maximumStandardNameLength) throw GatewayFailure(GatewayError::nativeUnavailable);
    auto readingName = fresh.receiveExactly(nameLength);
    Bytes name = co_await std::move(readingName);
    append(serverInit, name);
    link->toClient(serverInit);
    auto handingOver = link->becomeTransparent();
    co_await std::move(handingOver);
}

/// The version and the security types, and the hand-over wherever the
/// opening leaves the consent path.
awaitable<void> relayFrontOpening(const Link& link, GatewayByteStream upstream,
                                  const ScreenSharingConsentFrontServices& services) {
    auto transparent = [&] { return link->becomeTransparent(); };

    auto readingBanner = upstream.receiveExactly(NativeRFBBanner::length);
    Bytes banner = co_await std::move(readingBanner);
    link->toClient(banner);
    const std::optional<unsigned> offered = ScreenSharingRFBVersion::minorOf(banner);
    if (!offered || *offered < ScreenSharingRFBVersion::firstListedMinor) {
        auto handingOver = transparent();
        co_return co_await std::move(handingOver);
    }
    auto readingReply = link->fromClient(NativeRFBBanner::length);
    Bytes reply = co_await std::move(readingReply);
    const std::optional<unsigned> replied = ScreenSharingRFBVersion::minorOf(reply);
    auto answering = sendFrontUpstream(link, upstream, std::move(reply));
    co_await std::move(answering);
    if (!replied || *replied < ScreenSharingRFBVersion::firstListedMinor) {
        auto handingOver = transparent();
        co_return co_await std::move(handingOver);
    }
    const unsigned minor = std::min(*offered, *replied);

    auto readingCount = upstream.receiveExactly(1);
    Bytes list = co_await std::move(readingCount);
    auto readingTypes = upstream.receiveExactly(list[0]);
    Bytes types = co_await std::move(readingTypes);
    append(list, types);
    // No type (a reason follows), a server that asks by itself, a full list,
    // or a server the front could not log in to: the list as it is.
    if (types.empty() || frontLists(types, frontConsentType) || types.size() == longestFrontTypeList ||
        !frontCanPassTheServer(types, services.settings())) {
        link->toClient(list);
        auto handingOver = transparent();
        co_return co_await std::move(handingOver);
    }
    list[0] = static_cast<std::uint8_t>(types.size() + 1);
    list.push_back(frontConsentType);
    link->toClient(list);

    auto choosing = link->fromClient(1);
    Bytes choice = co_await std::move(choosing);
    if (choice[0] == frontConsentType) {
        auto admitting = admitFrontWithConsent(link, services, minor);
        co_return co_await std::move(admitting);
    }
    auto passing = sendFrontUpstream(link, upstream, std::move(choice));
    co_await std::move(passing);
    auto handingOver = transparent();
    co_await std::move(handingOver);
}

}  // namespace

awaitable<void> runScreenSharingConsentOpening(Link link, GatewayByteStream upstream,
                                               ScreenSharingConsentFrontServices services) {
    std::exception_ptr failure;
    try {
        auto relaying = relayFrontOpening(link, std::move(upstream), services);
        co_await std::move(relaying);
    } catch (const runtime::TaskCancelled&) {
        // The front was closed.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // Ending after a close does nothing.
    if (failure) link->end(failure);
}

}  // namespace vantely
