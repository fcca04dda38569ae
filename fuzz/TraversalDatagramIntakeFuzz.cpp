// Fuzz target: what arrives on a traversal session's UDP sockets. The first
// byte of an input chooses the datagram's source and socket and whether the
// rest goes out raw or sealed by the peer (its second byte then the packet
// type), so both the screening and every typed reaction are reached. Each
// datagram goes through the reader of one long-lived host session, whose
// bounded tables must stay within their limits.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <array>
#include <memory>

#include "FuzzDriver.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICLink.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "fuzz/TraversalFuzzSession.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/DatagramArrivals.hpp"

namespace vantely {
namespace {

using fuzz::require;
using IntakeDatagram = TraversalDatagramSocket::Datagram;

const std::array<TraversalEndpoint, 8> intakeSources{{
    {"127.0.0.1", 5000},
    {"127.0.0.1", 5001},
    {"::1", 5000},
    {"127.0.0.1", 0},
    {"0.0.0.0", 5000},
    {"224.0.0.1", 5000},
    {"localhost", 5000},
    {"192.0.2.1", 5000},
}};

const std::shared_ptr<TraversalSession>& session() {
    static const std::shared_ptr<TraversalSession> shared = fuzz::makeFuzzHostSession();
    return shared;
}

void receive(IntakeDatagram datagram, std::int64_t socketIndex) {
    runtime::AsyncStream<IntakeDatagram> incoming;
    incoming.yield(std::move(datagram));
    incoming.finish();
    TraversalDatagramIO io;
    io.nextBatch = testing::batchesOf(incoming);
    const auto& target = session();
    testing::awaitOn(target->executor(), target->isolated([io, socketIndex](TraversalSession& s) {
        return s.receiveDatagrams(io, socketIndex);
    }));
}

void requireBoundedState() {
    const auto& target = session();
    testing::awaitOn(target->executor(), target->isolated([](TraversalSession& session) {
        const auto& s = TraversalSession::State::of(session);
        require(s.lastTriggered.size() <= 32 && s.huntTriggered.size() <= 32, "at most 32 paths answered");
        require(s.huntPending.size() <= 1024, "at most 1024 hunts pending");
        require(s.paths.pending.size() <= TraversalPaths::maximumPending, "the path set's pending checks bounded");
        require(!s.quicCarrier || s.quicCarrier->link->waitingForEngine() <= TraversalQUICLink::queueLimit,
                "the engine's queue bounded");
    }));
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantely;
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    ByteView rest(data + 1, size - 1);
    Bytes bytes(rest.begin(), rest.end());
    const bool sealed = (choice & 0x80) != 0 && !rest.empty();
    if (sealed) bytes = fuzz::traversalKeys().controller.seal(rest[0], rest.subspan(1));
    receive({std::move(bytes), intakeSources[choice & 0x07]}, (choice >> 3) & 0x01);
    requireBoundedState();
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 4096, "received without a crash");
}

#endif
