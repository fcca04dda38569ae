// Feeds hostile bytes to every decoder of network input in the traversal
// transport: the STUN response check, the address parsers, the DNS answer
// reader with NAT64 prefix extraction, and the JSON forms of endpoints, NAT
// profiles and prediction messages. Built for libFuzzer when
// VANTELY_LIBFUZZER is defined; otherwise FuzzDriver.hpp supplies main.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzDriver.hpp"
#include "Platform/Coding/Codec.hpp"
#include "Platform/Net/AddressRules.hpp"
#include "Platform/Net/DNSMessage.hpp"
#include "Platform/Net/NAT64Prefix.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Transport/TraversalNATProfile.hpp"
#include "VantelyAccessClient/Transport/TraversalPredictionMessage.hpp"

namespace {

using namespace vantely;

using fuzz::require;

// The input supplies both sides of the exchange: its leading bytes are the transaction ID and the
// remainder is the response. Shorter inputs are turned away first, since `first` and `subspan`
// need that many bytes.
void checkSTUN(ByteView input) {
    if (input.size() < STUNBinding::transactionIDSize) return;
    auto transaction = input.first(STUNBinding::transactionIDSize);
    auto response = input.subspan(STUNBinding::transactionIDSize);
    if (auto endpoint = STUNBinding::mappedEndpoint(response, transaction))
        require(numericAddressBytes(endpoint->address).has_value(), "a STUN answer is a numeric address");
    // The same bytes dressed as a response to this transaction reach the attribute walk.
    Bytes dressed{0x01, 0x01, static_cast<std::uint8_t>(response.size() >> 8), static_cast<std::uint8_t>(response.size())};
    // STUN's fixed magic cookie must sit between the length and the transaction ID, so these
    // appends keep the header's order. The length is big-endian: a 300-byte response gives 0x01,
    // 0x2C.
    append(dressed, Bytes{0x21, 0x12, 0xA4, 0x42});
    append(dressed, transaction);
    append(dressed, response);
    // The result is dropped; the call only has to return normally.
    STUNBinding::mappedEndpoint(dressed, transaction);
}

void checkAddresses(ByteView input) {
    auto text = textOf(input);
    if (auto bytes = numericAddressBytes(text)) {
        require(bytes->size() == 4 || bytes->size() == 16, "literals are 4 or 16 bytes");
        auto written = addressText(*bytes);
        // Both sides are optionals, so text that fails to parse back compares unequal and is
        // caught too.
        require(numericAddressBytes(written) == bytes, "the text form parses back to the same bytes");
        isUsableCandidateAddress(*bytes, input.size() % 2 == 0);
    }
    if (auto address = socketAddress(text, static_cast<std::uint16_t>(input.size())))
        TraversalEndpoint::fromSocketAddress(address->address);
}

void checkDNS(ByteView input) {
    if (input.size() < 2) return;
    // These two bytes are not consumed. They are also the message's own ID field, so the expected
    // ID matches and parsing gets past that comparison.
    auto id = static_cast<std::uint16_t>(input[0] << 8 | input[1]);
    if (auto answers = net::dns::aaaaAnswers(input, id, net::nat64DiscoveryName))
        for (const auto& prefix : net::nat64PrefixesFromAnswers(*answers))
            net::synthesizeNAT64Address(prefix, {192, 0, 2, 1});
}

// Decodes a `T` and, if that succeeds, encodes it again. Only the two coding errors are accepted
// outcomes; another exception leaves the function.
template <class T>
void checkJSON(std::string_view text) {
    try {
        auto value = coding::decodeJSON<T>(text, 4096);
        coding::canonicalJSON(value);
    } catch (const coding::DecodingError&) {
    } catch (const coding::EncodingError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::ByteView input(data, size);
    checkSTUN(input);
    checkAddresses(input);
    checkDNS(input);
    auto text = vantely::textOf(input);
    checkJSON<vantely::TraversalEndpoint>(text);
    checkJSON<vantely::TraversalNATProfile>(text);
    checkJSON<vantely::TraversalPredictionMessage>(text);
    // Decodes the profile again because `checkJSON` keeps its value to itself. A throw becomes an
    // empty optional, so the bound is checked only on profiles that decode.
    if (auto profile = [&]() -> std::optional<vantely::TraversalNATProfile> {
            try {
                return vantely::coding::decodeJSON<vantely::TraversalNATProfile>(text, 4096);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }())
        require(profile->predictedPorts().size() <= 64, "at most 64 predictions");
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) { return vantely::fuzz::runStandalone(argc, argv, 2048, "decoded without a crash"); }

#endif
