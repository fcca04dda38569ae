#pragma once

// The host's first half of a TCP carrier attachment, as its relay scope runs
// it on a connection its listener handed to the stream-carrier handler: a
// fresh challenge out, the controller's request in. Header-only and free of
// test frameworks, so that the benchmarks attach as the tests do.

#include <memory>
#include <utility>

#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachment.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachmentProof.hpp"

namespace vantely::testing {

struct HostAttachmentRequest {
    Bytes challenge;
    TraversalTCPAttachment::Request request;
};

inline runtime::asio::awaitable<HostAttachmentRequest> readAttachmentRequest(
    std::shared_ptr<PeerTLSConnection> connection) {
    namespace attachment = TraversalTCPAttachment;
    auto stream = connection->gatewayStream();
    Bytes challenge = attachment::makeChallenge();
    auto challenging = attachment::writeFrame(challenge, stream);
    co_await std::move(challenging);
    auto reading = attachment::readFrame(stream);
    Bytes message = co_await std::move(reading);
    co_return HostAttachmentRequest{std::move(challenge), attachment::decodeRequest(message)};
}

}  // namespace vantely::testing
