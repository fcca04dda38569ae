// Feeds hostile bytes to every decoder of network input in the traversal
// transport: the STUN response check, the address parsers, the DNS answer
// reader with NAT64 prefix extraction, and the JSON forms of endpoints, NAT
// profiles and prediction messages. Built for libFuzzer when
// VANTELY_LIBFUZZER is defined; otherwise a standalone driver replays a
// corpus and runs a bounded, seeded mutation loop, so g++ builds run it too.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Net/DNSMessage.hpp"
#include "Platform/Net/NAT64Prefix.hpp"
#include "VantelyAccessClient/Transport/AddressRules.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Transport/TraversalNATProfile.hpp"
#include "VantelyAccessClient/Transport/TraversalPredictionMessage.hpp"

namespace {

using namespace vantely;

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void checkSTUN(ByteView input) {
    if (input.size() < STUNBinding::transactionIDSize) return;
    auto transaction = input.first(STUNBinding::transactionIDSize);
    auto response = input.subspan(STUNBinding::transactionIDSize);
    if (auto endpoint = STUNBinding::mappedEndpoint(response, transaction))
        require(numericAddressBytes(endpoint->address).has_value(), "a STUN answer is a numeric address");
    // The same bytes dressed as a response to this transaction reach the attribute walk.
    Bytes dressed{0x01, 0x01, static_cast<std::uint8_t>(response.size() >> 8), static_cast<std::uint8_t>(response.size())};
    append(dressed, Bytes{0x21, 0x12, 0xA4, 0x42});
    append(dressed, transaction);
    append(dressed, response);
    STUNBinding::mappedEndpoint(dressed, transaction);
}

void checkAddresses(ByteView input) {
    auto text = textOf(input);
    if (auto bytes = numericAddressBytes(text)) {
        require(bytes->size() == 4 || bytes->size() == 16, "literals are 4 or 16 bytes");
        auto written = addressText(*bytes);
        require(numericAddressBytes(written) == bytes, "the text form parses back to the same bytes");
        isUsableCandidateAddress(*bytes, input.size() % 2 == 0);
    }
    if (auto address = socketAddress(text, static_cast<std::uint16_t>(input.size())))
        TraversalEndpoint::fromSocketAddress(address->address);
}

void checkDNS(ByteView input) {
    if (input.size() < 2) return;
    auto id = static_cast<std::uint16_t>(input[0] << 8 | input[1]);
    if (auto answers = net::dns::aaaaAnswers(input, id, net::nat64DiscoveryName))
        for (const auto& prefix : net::nat64PrefixesFromAnswers(*answers))
            net::synthesizeNAT64Address(prefix, {192, 0, 2, 1});
}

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

namespace {

constexpr std::size_t largestInput = 2048;

/// xorshift64*: a fixed seed makes every run of the bounded loop the same.
class Mutator {
public:
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : next() % bound; }

    vantely::Bytes mutate(vantely::Bytes input, const std::vector<vantely::Bytes>& corpus) {
        for (std::size_t edits = 1 + below(4); edits > 0; --edits) {
            switch (below(6)) {
            case 0:
                if (!input.empty()) input[below(input.size())] ^= static_cast<std::uint8_t>(1u << below(8));
                break;
            case 1:
                if (!input.empty()) input[below(input.size())] = static_cast<std::uint8_t>(next());
                break;
            case 2:
                input.insert(input.begin() + static_cast<long>(below(input.size() + 1)), static_cast<std::uint8_t>(next()));
                break;
            case 3:
                if (!input.empty()) input.erase(input.begin() + static_cast<long>(below(input.size())));
                break;
            case 4:
                input.resize(below(input.size() + 1));
                break;
            default: {
                const auto& other = corpus[below(corpus.size())];
                auto from = below(other.size() + 1);
                input.insert(input.begin() + static_cast<long>(below(input.size() + 1)), other.begin() + static_cast<long>(from),
                             other.end());
            }
            }
        }
        if (input.size() > largestInput) input.resize(largestInput);
        return input;
    }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

std::vector<vantely::Bytes> readCorpus(const std::filesystem::path& folder) {
    std::vector<vantely::Bytes> corpus;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.file_size() > largestInput) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return corpus;
}

}  // namespace

/// transport-fuzz CORPUS_FOLDER [ITERATIONS]
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER [ITERATIONS]\n", argv[0]);
        return 2;
    }
    auto corpus = readCorpus(argv[1]);
    if (corpus.empty()) {
        std::fprintf(stderr, "empty corpus: %s\n", argv[1]);
        return 2;
    }
    long iterations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20000;
    for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());
    Mutator mutator;
    for (long i = 0; i < iterations; ++i) {
        auto input = mutator.mutate(corpus[mutator.below(corpus.size())], corpus);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%zu corpus inputs and %ld mutations decoded without a crash\n", corpus.size(), iterations);
    return 0;
}

#endif
