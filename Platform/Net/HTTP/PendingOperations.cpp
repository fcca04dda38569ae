/*
 * Keeps the failure handlers of awaited operations in a locked map until remove() drops them or
 * end() takes them all. Handlers are called after the lock is released, so one may call back into
 * this object.
 */
#include "Platform/Net/HTTP/PendingOperations.hpp"

#include <utility>

namespace vantely::net::http {

std::optional<std::uint64_t> PendingOperations::add(Failure fail) {
    std::exception_ptr ended;
    std::optional<std::uint64_t> id = state_.withLock([&](State& state) -> std::optional<std::uint64_t> {
        ended = state.ended;
        if (ended) return std::nullopt;
        state.failures.emplace(++state.lastId, fail);
        return state.lastId;
    });
    if (ended) fail(ended);
    return id;
}

void PendingOperations::remove(std::uint64_t id) {
    state_.withLock([id](State& state) { state.failures.erase(id); });
}

void PendingOperations::end(std::exception_ptr failure) {
    auto failures = state_.withLock([&](State& state) {
        if (state.ended) return std::map<std::uint64_t, Failure>();
        state.ended = failure;
        // Leaves the map empty, so a remove() that comes after end() finds nothing and does no
        // harm.
        return std::exchange(state.failures, {});
    });
    for (auto& [id, fail] : failures) fail(failure);
}

}  // namespace vantely::net::http
