#pragma once

#include <functional>
#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Gateway/GatewayStreamDiagnostics.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/GatewayWritePermit.hpp"

// The byte relay of an admitted gateway connection, shared by the host
// gateway and the temporary guest gateway.

namespace vantely {

/// Relays `peer` and `native` both ways, each chunk written under `permit`,
/// with a pump per direction and the transport sampler as child tasks of this
/// call. The first of the three to end ends the relay: `onFinish` (which ends
/// the connection) runs at once, then the other two are cancelled and awaited
/// before this returns, normally when the first ended normally (the end of
/// either stream), else with its error; a cancelled caller always gets an
/// error (TaskCancelled when the first child ended normally). `onFinish` runs
/// exactly once, also when the caller is cancelled.
runtime::asio::awaitable<void> bridgeGatewayStreams(std::shared_ptr<GatewayStreamDiagnostics> diagnostics,
                                                    GatewayByteStream peer, GatewayByteStream native,
                                                    GatewayWritePermit permit, std::function<void()> onFinish);

/// What a gateway does around the bridge: reports `started`, relays with
/// `close` as the bridge's finishing action and as the task's cancellation
/// handler (so it may run twice and must be idempotent), and reports how the
/// relay ended: `succeeded`, `cancelled` (the task was cancelled or the error
/// is the cancellation) or `failed` with the error, which is rethrown.
runtime::asio::awaitable<void> bridgeReportedGatewayStreams(std::shared_ptr<GatewayStreamDiagnostics> diagnostics,
                                                            GatewayByteStream peer, GatewayByteStream native,
                                                            GatewayWritePermit permit, std::function<void()> close);

}  // namespace vantely
