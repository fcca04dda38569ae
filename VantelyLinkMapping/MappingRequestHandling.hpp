#pragma once

#include <functional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyLinkMappingProtocol/MappingCommand.hpp"
#include "VantelyLinkMappingProtocol/MappingReply.hpp"

namespace vantely {

/// What the front end asks of the service core, as closures so that the
/// front end is tested against a scripted core.
struct MappingRequestHandling {
    /// Answers one command of the connection; refusals are failure replies.
    std::function<runtime::asio::awaitable<MappingReply>(MappingCommand, UUID)> handle;
    /// The connection has ended; its demands go.
    std::function<runtime::asio::awaitable<void>(UUID)> disconnected;
};

}  // namespace vantely
