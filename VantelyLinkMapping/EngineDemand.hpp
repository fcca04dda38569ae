#pragma once

#include <functional>

#include "Platform/Runtime/Asio.hpp"

namespace vantely {

/// One demand handed out by a mapping engine, given back through `release`.
/// Copies share the demand: it goes back to the engine once, on the first
/// release or, when no copy released it, once the last copy is gone.
/// `release` may be called from any task; a second call returns at once.
struct EngineDemand {
    std::function<runtime::asio::awaitable<void>()> release;
};

}  // namespace vantely
