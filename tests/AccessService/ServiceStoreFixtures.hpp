#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "AccessService/Records/ServiceClock.hpp"
#include "AccessService/Server/ServiceRoutes.hpp"
#include "AccessService/Store/ServiceDatabase.hpp"
#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Await.hpp"

// What the store, pairing and sharing tests share: a database on its own
// thread, a wall clock the test sets, and JSON commands posted to a route as
// the server would hand them over.

namespace vantely::testing {

inline constexpr std::int64_t serviceStartSeconds = 1'800'000'000;

struct ServiceStoreHarness {
    runtime::VirtualClock continuous;
    std::shared_ptr<std::atomic<std::int64_t>> wallSeconds =
        std::make_shared<std::atomic<std::int64_t>>(serviceStartSeconds);
    service::ServiceClock clock{continuous.clock(), [seconds = wallSeconds] { return seconds->load(); }};

    std::shared_ptr<service::ServiceDatabase> open(const std::string& path = ":memory:") {
        return service::ServiceDatabase::open(path, databaseExecutor());
    }

    std::int64_t now() const { return wallSeconds->load(); }
    void advance(std::int64_t seconds) { *wallSeconds += seconds; }

    template <class T>
    T await(runtime::asio::awaitable<T> work) {
        return awaitOn(databaseExecutor(), std::move(work));
    }

    /// The database's thread, started on first use: a test that forks must
    /// do so while it is the only thread, or the child can inherit a lock
    /// that no one will ever release.
    runtime::asio::any_io_executor databaseExecutor() {
        if (!databaseThread_) databaseThread_.emplace();
        return databaseThread_->executor();
    }

    service::ServiceResponse post(const service::PostRoute& route, Bytes body) {
        service::ServiceRequest request{
            route.path, {{"content-type", "application/json"}}, std::move(body), "198.20.0.10"};
        return await(route.handle(std::move(request)));
    }

    /// Posts `command` and decodes the 200 reply.
    template <class Reply, class Command>
    Reply send(const service::PostRoute& route, const Command& command) {
        auto response = post(route, bytesOf(coding::canonicalJSON(command)));
        EXPECT_EQ(response.status, 200u);
        EXPECT_EQ(response.contentType, "application/json");
        return coding::decodeJSON<Reply>(textOf(response.body), route.maximumBodyBytes * 4);
    }

private:
    std::optional<PeerThread> databaseThread_;
};

/// The failure a reply carries, or nothing for any other reply.
template <class Reply>
std::optional<PairingError> failureOf(const Reply& reply) {
    if (const auto* failure = std::get_if<typename Reply::Failure>(&reply.value)) return failure->value;
    return std::nullopt;
}

}  // namespace vantely::testing
