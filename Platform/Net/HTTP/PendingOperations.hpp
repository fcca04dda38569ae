#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>

#include "Platform/Runtime/LockedState.hpp"

// The operations callers are awaiting on one connection, so that ending the
// connection from any thread fails them at once, while the socket work they
// started finishes on its strand unobserved.

namespace vantely::net::http {

class PendingOperations {
public:
    using Failure = std::function<void(std::exception_ptr)>;

    /// Registers how to fail an awaited operation; after end() it is failed
    /// at once instead and nothing is returned.
    std::optional<std::uint64_t> add(Failure fail);
    /// The operation finished by itself.
    void remove(std::uint64_t id);
    /// Fails every registered and every later operation with `failure`; only
    /// the first call counts.
    void end(std::exception_ptr failure);

private:
    struct State {
        std::exception_ptr ended;
        std::uint64_t lastId = 0;
        std::map<std::uint64_t, Failure> failures;
    };

    runtime::LockedState<State> state_;
};

}  // namespace vantely::net::http
