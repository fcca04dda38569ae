// Fuzz target: the rendezvous exchange's judgement of a reply body. The input
// is the body of a 200 reply to one fixed `resolve` request; whatever it
// holds, rendezvousResult must return a result other than `failure` for a
// reply that carries the request's digest, or fail with a PairingError or
// the decoder's error, and nothing else.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <variant>

#include "FuzzDriver.hpp"
#include "Platform/Coding/Codec.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "VantelyAccessClient/Routes/RendezvousExchange.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"

namespace vantely {
namespace {

using fuzz::broken;

/// The request every input answers; the seed corpus carries its digest.
const RendezvousRequest& answeredRequest() {
    static const RendezvousRequest request{
        AccessRoute{AccessRoute::Paired{*UUID::parse("6F3C1D2A-4B5E-4F60-8A71-92B3C4D5E6F7"),
                                        *UUID::parse("0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9")}},
        PairingDevice{*UUID::parse("11111111-2222-4333-8444-555555555555"), "Travel iPad", PairingDevice::Kind::iPad,
                      Bytes(65, 4)},
        RendezvousRequest::Resolve{},
        1'700'000'000,
        *UUID::parse("99999999-8888-4777-8666-555555555555"),
        std::nullopt,
        std::nullopt};
    return request;
}

void fuzzOne(ByteView input) {
    try {
        auto result = rendezvousResult(input, answeredRequest());
        if (std::holds_alternative<RendezvousResponse::Failure>(result)) broken("a failure result is thrown");
        auto response = coding::decodeJSON<RendezvousResponse>(textOf(input), RendezvousTransport::maximumReplyBytes);
        if (response.requestDigest != PairingCrypto::digest(answeredRequest())) broken("only this request's reply");
    } catch (const PairingFailure&) {
    } catch (const coding::DecodingError&) {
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
    return vantely::fuzz::runStandalone(argc, argv, 40000, "judged without a crash");
}

#endif
