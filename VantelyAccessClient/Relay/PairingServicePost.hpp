#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/Routes/ServicePost.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

// The command endpoints the devices' pairing and sharing clients post to:
// one command as canonical JSON, one reply whose `failure` case carries a
// PairingError, both bounded, never a redirect followed. For the .cpp files
// of those clients: it brings the JSON coders with it.

namespace vantely {

/// The endpoint `path` below the service base URL `origin` (PairingError::
/// invalidLink unless acceptServiceBaseURL takes it), posting with
/// "Content-Type: application/json" and "Cache-Control: no-store" through an
/// HTTP client of its own: 12 seconds without progress or 20 in all fail a
/// request, and at most 2 run at once. Each exchange is one `stage` span.
std::shared_ptr<const ServicePost> pairingServicePost(const URL& origin, bool allowLocalHTTP, std::string_view path,
                                                      ServicePostBounds bounds, AccessDiagnosticEvent::Stage stage,
                                                      runtime::asio::any_io_executor executor, runtime::Clock clock);

/// Posts `command` to `endpoint` and returns its reply; a `failure` reply is
/// thrown as the PairingError it carries.
template <class Reply, class Command>
runtime::asio::awaitable<Reply> sendPairingServiceCommand(std::shared_ptr<const ServicePost> endpoint,
                                                          Command command, std::size_t maximumReplyBytes) {
    auto shared = std::make_shared<const Command>(std::move(command));
    return ServicePost::exchange<Reply>(
        std::move(endpoint), [shared] { return PairingCrypto::canonicalJSON(*shared); },
        [maximumReplyBytes](const Bytes& body) {
            auto reply = coding::decodeJSON<Reply>(textOf(body), maximumReplyBytes);
            if (const auto* refused = std::get_if<typename Reply::Failure>(&reply.value)) fail(refused->value);
            return reply;
        });
}

}  // namespace vantely
