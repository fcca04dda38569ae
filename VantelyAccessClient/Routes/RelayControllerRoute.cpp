#include "VantelyAccessClient/Routes/RelayControllerRoute.hpp"

#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;

/// Fails when awaited, as every operation of a road that does not exist.
template <class T>
awaitable<T> unavailable() {
    co_await runtime::asio::this_coro::executor;
    throw PeerTLSFailure(PeerTLSError::unavailable);
}

/// A relay road that never opens; it has nothing to close and no path to report.
class UnavailableRelayControllerRoute final : public RelayControllerRoute {
public:
    awaitable<RelayAllocation> allocation() override { return unavailable<RelayAllocation>(); }
    awaitable<net::HostPortEndpoint> start(bool) override { return unavailable<net::HostPortEndpoint>(); }
    void closeCarriage() override {}
    void close() override {}
    std::optional<PeerCarriagePath> observeCarriagePath(CarriagePathObserver) override { return std::nullopt; }
};

}  // namespace

RelayControllerRoute::Factory RelayControllerRoute::unavailableFactory() {
    return [](RelayControllerRouteRequest) -> std::shared_ptr<RelayControllerRoute> {
        return std::make_shared<UnavailableRelayControllerRoute>();
    };
}

}  // namespace vantely
