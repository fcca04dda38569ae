#pragma once

#include <cstdint>

#include "Platform/Runtime/LockedState.hpp"

namespace vantely {

/// What the worker's control server takes on at once, across all its
/// connections: at most 8 connections open and 16 requests in flight. Any
/// thread.
class WorkerXPCBudget {
public:
    static constexpr std::int64_t connectionLimit = 8;
    static constexpr std::int64_t requestLimit = 16;

    struct Counts {
        std::int64_t connections = 0;
        std::int64_t requests = 0;
        friend bool operator==(const Counts&, const Counts&) = default;
    };

    /// Counts one more connection; false (nothing counted) at the limit.
    bool beginConnection();
    void endConnection();
    /// Counts one more request in flight; false (nothing counted) at the limit.
    bool beginRequest();
    void endRequest();

    Counts counts() const;

private:
    runtime::LockedState<Counts> counts_;
};

}  // namespace vantely
