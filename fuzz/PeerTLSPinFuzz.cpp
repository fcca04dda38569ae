// Fuzz target: the pin check over a peer's certificate chain. The input is a
// sequence of (2-byte big-endian length, certificate) records, the last one
// cut short at the end of the input; the chain they make goes to
// PeerTLSOptions::peerSigningKey, whose answer must be nothing or a valid
// 65-byte P-256 key from a chain of one certificate of at most 2048 bytes.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "FuzzDriver.hpp"
#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"

namespace vantely {
namespace {

using fuzz::broken;

std::vector<Bytes> chainOf(ByteView input) {
    std::vector<Bytes> chain;
    while (input.size() >= 2) {
        std::size_t length = std::min<std::size_t>((input[0] << 8) | input[1], input.size() - 2);
        chain.emplace_back(input.begin() + 2, input.begin() + 2 + static_cast<long>(length));
        input = input.subspan(2 + length);
    }
    return chain;
}

void fuzzOne(ByteView input) {
    auto chain = chainOf(input);
    auto key = PeerTLSOptions::peerSigningKey(chain);
    if (!key) return;
    if (chain.size() != 1 || chain.front().size() > 2048) broken("one certificate of at most 2048 bytes");
    if (key->size() != 65 || key->front() != 0x04) broken("a 65-byte uncompressed key");
    try {
        crypto::P256PublicKey::fromUncompressed(*key);
    } catch (const crypto::KeyParsingError&) {
        broken("a key on the curve");
    }
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 5000, "checked without a crash");
}

#endif
