#pragma once

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyLinkApp/LinkInstanceRequest.hpp"
#include "VantelyLinkApp/LinkInstanceSettings.hpp"

// A later window launch's end of the hand-off: one connection to the window
// role's socket, checked to be this user's instance of this program, one
// request and its acknowledgement.

namespace vantely {

/// How long the first instance has to acknowledge a request.
inline constexpr runtime::Clock::duration linkInstanceReplyDeadline = std::chrono::seconds(5);

/// Whether the first instance acknowledged `request`, on the calling
/// coroutine's executor. False, never an exception, when nothing listens,
/// what listens is not the expected program, or no acknowledgement comes in
/// time; the connection is closed on every way out.
runtime::asio::awaitable<bool> forwardLinkInstanceRequest(const LinkInstanceSettings& settings,
                                                          const LinkInstanceRequest& request);

}  // namespace vantely
