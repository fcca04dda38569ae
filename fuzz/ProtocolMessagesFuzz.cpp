// Feeds hostile bytes to every decoder of the access protocol. Each input is
// read as a JSON document by the decoder of every message type (whatever
// decodes must write canonical JSON that reads back as itself, and a group
// history is replayed), by the readers of control, probe and relay socket
// messages, then as the text of a link and as the record a join or share link
// carries, through both link parsers (a link that parses must parse again from
// the URL it writes). Every operation may refuse its input only with its own
// errors; anything else aborts. Built for libFuzzer when VANTELY_LIBFUZZER is
// defined; otherwise FuzzDriver.hpp supplies main.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <typeinfo>
#include <vector>

#include "FuzzDriver.hpp"
#include "Platform/Coding/Codec.hpp"
#include "ProtocolCorpus.hpp"
#include "VantelyAccessProtocol/DevicePairingLink.hpp"
#include "VantelyAccessProtocol/HostAccessMessages.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"
#include "VantelyAccessProtocol/LinkConstants.hpp"
#include "VantelyAccessProtocol/LinkURL.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessProtocol/RendezvousResponse.hpp"
#include "VantelyAccessProtocol/TemporarySharingLink.hpp"

namespace vantely {
namespace {

namespace corpus = fuzz::protocol_corpus;
using KeyParsingError = crypto::KeyParsingError;
using SignatureParsingError = crypto::SignatureParsingError;

/// Longer than every seed; mutants are cut to this length.
constexpr std::size_t largestInput = 16384;

[[noreturn]] void broken(const char* what, const char* detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail);
    std::abort();
}

template <class Refusal, class... More>
void refusing(const std::function<void()>& operation) {
    try {
        if constexpr (sizeof...(More) == 0) operation();
        else refusing<More...>(operation);
    } catch (const Refusal&) {
        // Most inputs are refused: the expected outcome.
    }
}

/// Runs `operation`, which may refuse its input with `Refusals` and nothing else.
template <class... Refusals>
void expectOnly(const char* what, const std::function<void()>& operation) {
    try {
        if constexpr (sizeof...(Refusals) == 0) operation();
        else refusing<Refusals...>(operation);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s let %s escape\n", what, typeid(error).name());
        broken(what, error.what());
    }
}

void checkReceived(const auto&) {}

void checkReceived(const GroupBundle& bundle) {
    expectOnly<PairingFailure, KeyParsingError, SignatureParsingError>("group replay", [&] { bundle.verify(); });
}

template <class T>
void checkDecoder(const coding::JSON& document) {
    std::optional<T> value;
    expectOnly<coding::DecodingError>(typeid(T).name(), [&] { value = coding::decode<T>(document); });
    if (!value) return;
    // Canonical JSON is rebuilt from the value, so it must read back as itself.
    expectOnly<>(typeid(T).name(), [&] {
        auto canonical = coding::canonicalJSON(*value);
        if (coding::canonicalJSON(coding::decodeJSON<T>(canonical, canonical.size())) != canonical)
            broken(typeid(T).name(), "canonical JSON does not read back as itself");
    });
    checkReceived(*value);
}

template <class... Messages>
struct MessageTypes {};

/// Every message that arrives from a peer, the service or a link.
using ReceivedMessages = MessageTypes<
    PairingCommand, PairingReply, GroupBundle, HostAccessOffer, SignedPairing<HostAccessProof>,
    PolicyRefreshResponse, HostControlRegistration, HostControlEvent, SignedPairing<RendezvousRequest>,
    RendezvousResponse, RelayAllocation, RelayChallenge, SignedPairing<RelayJoin>, RelayReady, TemporarySharingCommand,
    TemporarySharingReply, TemporaryGuestOffer, SignedPairing<TemporaryGuestProof>, DevicePairingLink::Wire>;

template <class... Messages>
void checkDecoders(const coding::JSON& document, MessageTypes<Messages...>) {
    (checkDecoder<Messages>(document), ...);
}

/// Values that break the rules of one field or another.
const std::vector<coding::JSON>& hostileValues() {
    static const std::vector<coding::JSON> values = {
        nullptr, false, 0, -1, 1.5, 65536, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(), "", "AA=", "6f9619ff-8b86-d011-b42d-00c04fc964ff",
        std::string(300, 'n'), coding::JSON::array(), coding::JSON::object(), {{"_0", {}}, {"ok", {}}}};
    return values;
}

/// `document` with one of the values inside it, counted depth first, replaced
/// by a hostile value or removed: well-formed documents that break the rules
/// deep inside, which byte mutations seldom produce.
coding::JSON withHostileValue(coding::JSON document, std::size_t choice) {
    std::size_t count = 0;
    auto countInner = [&](auto& self, const coding::JSON& container) -> void {
        if (!container.is_structured()) return;
        for (const auto& element : container) {
            ++count;
            self(self, element);
        }
    };
    countInner(countInner, document);
    if (count == 0) return document;
    std::size_t target = choice % count;
    const auto& values = hostileValues();
    std::size_t replacement = choice / count % (values.size() + 1);  // the last choice removes
    auto change = [&](auto& self, coding::JSON& container) -> bool {
        if (!container.is_structured()) return false;
        for (auto element = container.begin(); element != container.end(); ++element) {
            if (target-- == 0) {
                if (replacement == values.size()) container.erase(element);
                else *element = values[replacement];
                return true;
            }
            if (self(self, *element)) return true;
        }
        return false;
    };
    change(change, document);
    return document;
}

/// The deepest nesting of arrays and objects in JSON text.
std::size_t nestingDepth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

void checkDocument(std::string_view text) {
    std::optional<coding::JSON> document;
    expectOnly<coding::DecodingError>("JSON parser", [&] { document = coding::parseBounded(text, largestInput); });
    if (!document) return;
    checkDecoders(*document, ReceivedMessages{});
    // Copying a document and walking it recurse as deep as it nests; no message nests this deep.
    if (nestingDepth(text) > 64) return;
    std::size_t choice = std::hash<std::string_view>{}(text);
    for (int variant = 0; variant < 4; ++variant)
        checkDecoders(withHostileValue(*document, choice + variant * 7919), ReceivedMessages{});
}

/// One socket reader per input, so that each reads its own share of the
/// inputs without every input being parsed once per reader.
void checkSocketReader(std::string_view text, std::size_t choice) {
    using Kind = ControlSocketMessage::Kind;
    ControlSocketMessage message{choice % 2 == 0 ? Kind::data : Kind::text, std::string(text)};
    static const RelayAllocation carrierAllocation = [] {
        RelayAllocation allocation;
        allocation.carrierVersion = 1;
        return allocation;
    }();
    switch (choice / 2 % 7) {
    case 0:
        expectOnly<coding::DecodingError, PairingFailure>("control challenge",
                                                           [&] { readHostControlChallenge(message); });
        break;
    case 1:
        expectOnly<coding::DecodingError, PairingFailure>("probe challenge", [&] { readProbeChallenge(message); });
        break;
    case 2:
        expectOnly<coding::DecodingError, PairingFailure, PeerTLSFailure>("first control event", [&] {
            auto ready = readFirstControlEvent(message);
            acceptReady(ready, ready.leaseID, corpus::now);
        });
        break;
    case 3:
        expectOnly<PairingFailure>("later control event", [&] { readLaterControlEvent(message); });
        break;
    case 4:
        expectOnly<coding::DecodingError, PairingFailure>("probe observation", [&] {
            readProbeObservation(message, SignedPairing<RendezvousRequest>{}, corpus::now);
        });
        break;
    case 5:
        expectOnly<coding::DecodingError, PairingFailure>(
            "relay challenge", [&] { RelayChallenge::read(text, RelayChallenge::relaySocketVersion); });
        break;
    default:
        expectOnly<coding::DecodingError, PairingFailure>(
            "relay ready", [&] { RelayReady::read(text, carrierAllocation, message.kind == Kind::text); });
    }
}

void checkJoinLink(const URL& url, bool allowLocalHTTP) {
    std::optional<DevicePairingLink> link;
    expectOnly<PairingFailure>("join link", [&] { link = DevicePairingLink::parse(url, corpus::now, allowLocalHTTP); });
    if (!link) return;
    expectOnly<>("join link written again", [&] {
        if (DevicePairingLink::parse(link->joinURL(), corpus::now, allowLocalHTTP).encodeCompact() !=
            link->encodeCompact())
            broken("join link", "a parsed link does not read back as itself");
    });
}

void checkShareLink(const URL& url) {
    std::optional<TemporarySharingLink> link;
    // The invitation's own check and signature pass their failures on.
    expectOnly<PairingFailure, KeyParsingError, SignatureParsingError>(
        "share link", [&] { link = TemporarySharingLink::parse(url, corpus::now); });
    if (!link) return;
    expectOnly<>("share link written again", [&] {
        if (TemporarySharingLink::parse(link->shareURL(), corpus::now).encodeCompact() != link->encodeCompact())
            broken("share link", "a parsed link does not read back as itself");
    });
}

void checkLinks(ByteView input) {
    if (auto url = URL::parse(textOf(input))) {
        checkJoinLink(*url, input.size() % 2 == 0);
        checkShareLink(*url);
    }
    // The input as the record a link carries, when it is short enough to be one.
    if (input.size() > link_constants::maximumLinkPayloadBytes) return;
    static const UUID invitation = *UUID::parse(corpus::invitationID);
    if (auto url = URL::parse(linkURLText("join", invitation, input))) checkJoinLink(*url, input.size() % 2 == 0);
    if (auto url = URL::parse(linkURLText("share", invitation, input))) checkShareLink(*url);
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::ByteView input(data, size);
    auto text = vantely::textOf(input);
    vantely::checkDocument(text);
    vantely::checkSocketReader(text, size == 0 ? 0 : size + data[0]);
    vantely::checkLinks(input);
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, vantely::largestInput, "decoded without a crash");
}

#endif
