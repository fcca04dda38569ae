#include "VantelyAccessClient/Routes/SharedTLSParameters.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely {

namespace {

using Parameters = std::shared_ptr<net::TLSParameters>;
/// What a waiting caller learns: the parameters, or nothing when the build
/// it waited for was cancelled and it should build itself.
using Waiter = runtime::Completion<std::optional<Parameters>>;

struct Shared {
    Parameters built;
    bool building = false;
    std::vector<Waiter> waiters;
};

/// What a caller does: take the kept parameters, wait for a build, or build.
struct Turn {
    Parameters built;
    std::optional<Waiter> waiter;
};

}  // namespace

struct SharedTLSParameters::State {
    Provider build;
    runtime::LockedState<Shared> shared;
};

SharedTLSParameters::Provider SharedTLSParameters::over(Provider build) {
    auto state = std::make_shared<State>();
    state->build = std::move(build);
    return [state] { return get(state); };
}

runtime::asio::awaitable<Parameters> SharedTLSParameters::get(std::shared_ptr<State> state) {
    for (;;) {
        Turn turn = state->shared.withLock([](Shared& shared) {
            Turn next;
            if (shared.built) {
                next.built = shared.built;
            } else if (shared.building) {
                next.waiter.emplace();
                shared.waiters.push_back(*next.waiter);
            } else {
                shared.building = true;
            }
            return next;
        });
        if (turn.built) co_return turn.built;
        if (turn.waiter) {
            auto waiting = turn.waiter->wait();
            std::optional<Parameters> parameters = co_await std::move(waiting);
            if (parameters) co_return *parameters;
            continue;
        }

        auto token = co_await runtime::currentCancellation();
        Parameters parameters;
        std::exception_ptr failure;
        try {
            auto building = state->build();
            parameters = co_await std::move(building);
        } catch (...) {
            failure = std::current_exception();
        }
        const bool cancelled = failure && runtime::endedByCancellation(failure, token);
        auto waiters = state->shared.withLock([&](Shared& shared) {
            shared.building = false;
            if (!failure) shared.built = parameters;
            return std::exchange(shared.waiters, {});
        });
        for (const auto& waiter : waiters) {
            // The builder's own cancellation is no failure of the build: a
            // waiter builds in its place.
            if (cancelled) waiter.resume(std::nullopt);
            else if (failure) waiter.fail(failure);
            else waiter.resume(parameters);
        }
        if (failure) std::rethrow_exception(failure);
        co_return parameters;
    }
}

}  // namespace vantely
