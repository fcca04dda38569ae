/*
 * Relays the opening of a native RFB session between a guest and a server, checking versions,
 * security types and initialisation messages before it passes them on. negotiateNativeSecurity
 * yields the profile that awaitNativeConsent needs; the latter runs relayConsent over a group of
 * concurrent readers and timers, and relayClientInit fetches the server's final reply. Everything
 * written goes through sendAdmitted, so the lease's admission governs each chunk. Reads ask for
 * exact lengths, so bytes that belong to the next message are left for the next read.
 */
#include "VantelyAccessClient/LocalNetwork/NativeConsentRelay.hpp"

#include <chrono>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeRFBOpening.hpp"
#include "VantelyAccessClient/Transport/NativeRFBBanner.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;

/// Once the server has answered, the guest has this long to finish the initialisation.
constexpr std::chrono::seconds initialisationLimit{10};

/// One message out, as one chunk, only while the lease admits.
awaitable<void> sendAdmitted(const GatewayByteStream& stream, Bytes bytes, const TemporaryGuestLease& lease) {
    auto sending = stream.sendChunk(std::move(bytes), GatewayWritePermit::admittedBy(lease.admission));
    co_await std::move(sending);
}

template <std::size_t N>
Bytes messageOf(const std::array<std::uint8_t, N>& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

/// What one reader of the consent wait produced.
struct ConsentInput {
    // Both readers report into one stream, so the kind is what tells the server's bytes from the
    // guest's.
    enum class Kind { nativeResult, clientInit };
    Kind kind;
    Bytes bytes;
};

/// The consent wait's children (two readers and the timers), each reporting
/// its end, value or error, to the one waiter in the order they end.
class ConsentGroup {
public:
    using End = std::variant<ConsentInput, std::exception_ptr>;

    explicit ConsentGroup(runtime::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    void add(awaitable<ConsentInput> child) { children_.push_back(runtime::spawn(executor_, report(ends_, std::move(child)))); }

    awaitable<End> next() {
        auto waiting = ends_.next();
        std::optional<End> end = co_await std::move(waiting);
        co_return std::move(*end);
    }

    /// Cancels every child and waits for them all, also in a cancelled task.
    awaitable<void> cancelAll() {
        // Without this the await below would throw in a cancelled task, and children could still
        // be running when the group goes away.
        co_await runtime::asio::this_coro::throw_if_cancelled(false);
        auto ending = runtime::cancelAndAwaitAll(children_);
        co_await std::move(ending);
    }

private:
    // Static and given its own copy of the stream, so a running child does not refer to the group.
    // Errors are reported as values: otherwise a failed reader would end unnoticed and the waiter
    // would sit there until a timer ended.
    static awaitable<void> report(runtime::AsyncStream<End> ends, awaitable<ConsentInput> child) {
        try {
            ConsentInput input = co_await std::move(child);
            ends.yield(std::move(input));
        } catch (...) {
            ends.yield(std::current_exception());
        }
    }

    runtime::asio::any_io_executor executor_;
    runtime::AsyncStream<End> ends_;
    std::vector<runtime::Task<void>> children_;
};

awaitable<ConsentInput> readConsentInput(GatewayByteStream stream, std::size_t count, ConsentInput::Kind kind) {
    auto reading = stream.receiveExactly(count);
    Bytes bytes = co_await std::move(reading);
    co_return ConsentInput{kind, std::move(bytes)};
}

awaitable<ConsentInput> timeOutConsentAt(HostAccessClock clock, runtime::ContinuousInstant deadline,
                                 std::function<void()> close) {
    auto sleeping = clock.sleepUntil(deadline);
    co_await std::move(sleeping);
    // The error thrown below is only queued in the group and reaches relayConsent at its next
    // wait; close is called first to end a read or send still in progress.
    close();
    throw GatewayFailure(GatewayError::handshakeTimedOut);
}

/// The consent wait proper, throwing whatever ended it; `deadline` is the one in force.
awaitable<void> relayConsent(ConsentGroup& group, GatewayByteStream native, GatewayByteStream peer,
                             HostAccessClock clock, runtime::ContinuousInstant& deadline,
                             std::function<void()> close, TemporaryGuestLease lease, NativeGuestProfile profile) {
    // Both readers start together, so that a byte the guest sends too early is noticed during the
    // wait instead of lying unread until after the decision.
    group.add(readConsentInput(native, NativeRFBOpening::acceptedResult.size(), ConsentInput::Kind::nativeResult));
    group.add(readConsentInput(peer, 1, ConsentInput::Kind::clientInit));
    group.add(timeOutConsentAt(clock, deadline, close));

    auto first = group.next();
    ConsentGroup::End decided = co_await std::move(first);
    if (auto* error = std::get_if<std::exception_ptr>(&decided)) std::rethrow_exception(*error);
    const ConsentInput& result = std::get<ConsentInput>(decided);
    // The guest may not speak before the local user has decided.
    require(result.kind == ConsentInput::Kind::nativeResult, PairingError::unauthorized);
    const runtime::ContinuousInstant initialised = clock.read().instant + initialisationLimit;
    // The earlier limit wins: with 4 seconds left the deadline stays, with 60 left it becomes 10
    // seconds from now. As this is a reference, awaitNativeConsent later judges a failure by the
    // shortened value.
    deadline = std::min(deadline, initialised);
    // Added beside the first timer, which keeps running, so the original deadline still ends the
    // wait when it is the earlier of the two.
    group.add(timeOutConsentAt(clock, initialised, close));
    // Anything other than the accepted result counts as a refusal, and the guest is sent the fixed
    // refusal message rather than the server's bytes.
    if (result.bytes != messageOf(NativeRFBOpening::acceptedResult)) {
        auto refusing = sendAdmitted(peer, messageOf(NativeRFBOpening::refusalToGuest), lease);
        co_await std::move(refusing);
        fail(PairingError::denied);
    }
    auto accepting = sendAdmitted(peer, result.bytes, lease);
    co_await std::move(accepting);

    // The guest's reader has been waiting since the start, so none is added here; a timer that
    // ends first arrives as an error.
    auto second = group.next();
    ConsentGroup::End spoken = co_await std::move(second);
    if (auto* error = std::get_if<std::exception_ptr>(&spoken)) std::rethrow_exception(*error);
    ConsentInput& clientInit = std::get<ConsentInput>(spoken);
    if (clientInit.kind != ConsentInput::Kind::clientInit) throw GatewayFailure(GatewayError::invalidFrame);
    auto relaying = relayClientInit(std::move(clientInit.bytes), profile, native, lease);
    Bytes serverInit = co_await std::move(relaying);
    auto forwarding = sendAdmitted(peer, std::move(serverInit), lease);
    co_await std::move(forwarding);
    // The group is not asked again while the server's reply is read and forwarded, so the time is
    // checked once more; finishing exactly at the deadline counts as late.
    if (!(clock.read().instant < deadline)) throw GatewayFailure(GatewayError::handshakeTimedOut);
}

}  // namespace

awaitable<NativeGuestProfile> negotiateNativeSecurity(GatewayByteStream peer, GatewayByteStream native,
                                                      TemporaryGuestLease lease, bool enhancedQualified) {
    auto readingBanner = native.receiveExactly(NativeRFBBanner::length);
    Bytes banner = co_await std::move(readingBanner);
    NativeGuestProfiles::requireUsableBanner(banner);
    const NativeGuestProfile offered = NativeGuestProfiles::negotiated(banner, enhancedQualified);
    auto offering = sendAdmitted(peer, NativeGuestProfiles::clientVersion(offered), lease);
    co_await std::move(offering);

    auto readingReply = peer.receiveExactly(NativeRFBBanner::length);
    Bytes reply = co_await std::move(readingReply);
    // The server is answered with the version the guest chose, not the one offered to it, so both
    // sides go on with the same profile.
    const NativeGuestProfile chosen = NativeRFBOpening::chosenProfile(reply, offered);
    auto answering = sendAdmitted(native, NativeGuestProfiles::clientVersion(chosen), lease);
    co_await std::move(answering);

    auto counting = native.receiveExactly(1);
    Bytes count = co_await std::move(counting);
    // A count of zero means the server offers no security type, so there is no list to read and
    // nothing to negotiate.
    if (count[0] == 0) throw GatewayFailure(GatewayError::nativeUnavailable);
    auto listing = native.receiveExactly(count[0]);
    Bytes types = co_await std::move(listing);
    NativeRFBOpening::requireGuestConsentType(types);
    // The server's own list is checked but not forwarded: the guest gets a fixed offer and does
    // not learn what else the server lists.
    auto offeringTypes = sendAdmitted(peer, messageOf(NativeRFBOpening::offeredSecurityTypes), lease);
    co_await std::move(offeringTypes);

    auto choosing = peer.receiveExactly(1);
    Bytes choice = co_await std::move(choosing);
    NativeRFBOpening::requireGuestChoice(choice);
    auto choosingOnServer = sendAdmitted(native, choice, lease);
    co_await std::move(choosingOnServer);

    auto readingHeader = native.receiveExactly(NativeRFBOpening::keyExchangeHeaderLength);
    Bytes keyExchange = co_await std::move(readingHeader);
    // The header determines how much follows: a key length of 128 means 256 more bytes. Header and
    // keys are then joined and forwarded as one message.
    const std::size_t keyLength = NativeRFBOpening::keyLength(keyExchange);
    auto readingKeys = native.receiveExactly(2 * keyLength);
    Bytes keys = co_await std::move(readingKeys);
    append(keyExchange, keys);
    auto forwardingKeys = sendAdmitted(peer, std::move(keyExchange), lease);
    co_await std::move(forwardingKeys);

    // For a key length of 128 this reads 128 bytes plus the fixed extra. Only the length is
    // enforced; the content is passed on as it came.
    auto readingResponse = peer.receiveExactly(keyLength + NativeRFBOpening::keyResponseExtraLength);
    Bytes response = co_await std::move(readingResponse);
    auto forwardingResponse = sendAdmitted(native, std::move(response), lease);
    co_await std::move(forwardingResponse);
    co_return chosen;
}

awaitable<Bytes> relayClientInit(Bytes clientInit, NativeGuestProfile profile, GatewayByteStream native,
                                 TemporaryGuestLease lease) {
    NativeRFBOpening::requireClientInit(clientInit, profile);
    auto forwarding = sendAdmitted(native, std::move(clientInit), lease);
    co_await std::move(forwarding);
    auto readingHeader = native.receiveExactly(NativeRFBOpening::serverInitHeaderLength);
    Bytes serverInit = co_await std::move(readingHeader);
    // The name's length is known only from the header, so the reply is read in two parts. Joining
    // them lets the caller send one chunk, and a name that fails its check keeps the whole reply
    // from the guest.
    const std::size_t nameLength = NativeRFBOpening::serverInitNameLength(serverInit, profile);
    auto readingName = native.receiveExactly(nameLength);
    Bytes name = co_await std::move(readingName);
    NativeRFBOpening::requireServerInitName(name, profile);
    append(serverInit, name);
    co_return serverInit;
}

// Runs relayConsent and cleans up after it on success and failure alike. The deadline is this
// call's own copy, handed on by reference, so shortening it does not affect the caller.
awaitable<void> awaitNativeConsent(GatewayByteStream native, GatewayByteStream peer, HostAccessClock clock,
                                   runtime::ContinuousInstant deadline, std::function<void()> close,
                                   TemporaryGuestLease lease, NativeGuestProfile profile) {
    auto executor = co_await runtime::asio::this_coro::executor;
    ConsentGroup group(executor);
    std::exception_ptr failure;
    try {
        auto waiting = relayConsent(group, native, peer, clock, deadline, close, lease, profile);
        co_await std::move(waiting);
    } catch (...) {
        // Kept for later because C++ does not allow co_await inside a catch handler, and the
        // children must be awaited before the error goes on.
        failure = std::current_exception();
    }
    // On failure the close comes before the children are awaited, as a reader may be stuck on a
    // stream. On success nothing is closed: both readers have delivered, and only timers remain to
    // be cancelled.
    if (failure) close();
    auto ending = group.cancelAll();
    co_await std::move(ending);
    if (!failure) co_return;
    // Closing at the deadline can make a read fail before the timer's own error is seen, so any
    // failure is reported as a timeout once the deadline has been reached, even a refusal.
    if (!(clock.read().instant < deadline)) throw GatewayFailure(GatewayError::handshakeTimedOut);
    std::rethrow_exception(failure);
}

}  // namespace vantely
