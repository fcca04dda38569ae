// Every instant the transport layer keeps is a continuous instant: the one
// type that the real continuous clock and the tests' virtual clock tell, and
// that wall-clock and steady-clock time points cannot be mixed with.

#include <concepts>
#include <functional>
#include <type_traits>

#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Records/InternetRouteSelection.hpp"
#include "VantelyAccessClient/Transport/TraversalAddressTranslation.hpp"
#include "VantelyAccessClient/Transport/TraversalBufferFlowControl.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStreamState.hpp"

namespace vantely {
namespace {

using runtime::ContinuousInstant;

static_assert(std::same_as<decltype(GatewayByteStream::setAuthorizationDeadline),
                           std::function<void(ContinuousInstant)>>);
static_assert(std::same_as<decltype(std::declval<const AccessDiagnosticSpan&>().start()), ContinuousInstant>);
static_assert(std::same_as<decltype(DirectRouteEvidence::verifiedAt), ContinuousInstant>);
static_assert(std::same_as<TraversalAddressTranslation::Instant, ContinuousInstant>);
static_assert(std::same_as<TraversalFlowControl::Instant, ContinuousInstant>);
static_assert(std::same_as<TraversalByteStreamState::Instant, ContinuousInstant>);
static_assert(std::same_as<decltype(TraversalByteStreamSender::receiptAt), ContinuousInstant>);

}  // namespace
}  // namespace vantely
