// Posts hostile bodies to the service's pairing and sharing endpoints over an
// in-memory database. Every body must be answered, never thrown out of the
// handler: 413 when over the limit, 400 when it is no command, else 200 with
// a reply that decodes and fits what clients read. Built for libFuzzer when
// VANTELY_LIBFUZZER is defined; otherwise FuzzDriver.hpp supplies main.

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstddef>
#include <cstdint>

#include "AccessService/Pairing/PairingEndpoint.hpp"
#include "AccessService/Sharing/SharingEndpoint.hpp"
#include "FuzzDriver.hpp"
#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

namespace vantely {
namespace {

/// Just over the endpoints' body limit, so the oversize answer is reached too.
constexpr std::size_t largestInput = service::maximumPairingBodyBytes + 16;

struct FuzzedService {
    boost::asio::io_context context;
    service::ServiceClock clock{runtime::Clock::continuous(), [] { return std::int64_t{1'800'000'000}; }};
    std::shared_ptr<service::ServiceDatabase> database =
        service::ServiceDatabase::open(":memory:", context.get_executor());
    service::PostRoute pairing = service::pairingRoute(database, clock);
    service::PostRoute sharing = service::sharingRoute(
        database, clock,
        service::RelaySessions{[](service::RelaySessionGrant) {}, [](const UUID&) {}, [](const AccessRoute&) {}});

    service::ServiceResponse post(const service::PostRoute& route, Bytes body) {
        service::ServiceRequest request{
            route.path, {{"content-type", "application/json"}}, std::move(body), "198.20.0.10"};
        auto response = boost::asio::co_spawn(context, route.handle(std::move(request)), boost::asio::use_future);
        context.restart();
        context.run();
        return response.get();
    }
};

FuzzedService& fuzzedService() {
    static FuzzedService service;
    return service;
}

template <class Reply>
void answerIsBounded(const service::ServiceResponse& response, std::size_t bodySize, std::size_t maximumBody,
                     std::size_t maximumReply) {
    if (bodySize > maximumBody) {
        fuzz::require(response.status == 413, "an oversized body is answered 413");
        return;
    }
    fuzz::require(response.status == 200 || response.status == 400, "a body is answered 200 or 400");
    if (response.status != 200) return;
    fuzz::require(response.body.size() <= maximumReply, "a reply fits what clients read");
    try {
        coding::decodeJSON<Reply>(textOf(response.body), maximumReply);
    } catch (const coding::DecodingError&) {
        fuzz::broken("a 200 reply decodes");
    }
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantely;
    auto& service = fuzzedService();
    Bytes body(data, data + size);
    answerIsBounded<PairingReply>(service.post(service.pairing, body), size, service::maximumPairingBodyBytes,
                                  service::maximumPairingReplyBytes);
    answerIsBounded<TemporarySharingReply>(service.post(service.sharing, body), size, service::maximumSharingBodyBytes,
                                           service::maximumSharingReplyBytes);
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, vantely::largestInput, "answered without a crash");
}

#endif
