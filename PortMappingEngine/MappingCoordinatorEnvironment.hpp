#pragma once

#include <cstdint>
#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "PortMappingEngine/JournalDate.hpp"

namespace vantely {

/// What the mapping coordinator runs on and reads the time and chance from,
/// injected so tests drive it on a virtual clock with scripted jitter.
struct MappingCoordinatorEnvironment {
    /// The coordinator's strand and the provider calls run over it.
    runtime::asio::any_io_executor executor;
    /// The continuous clock the retry and reconcile timers sleep on.
    runtime::Clock clock;
    /// Journal time: every expiry decision compares with it.
    std::function<JournalDate()> wallClock;
    /// The factor a capped retry delay is multiplied by, uniform over
    /// [0.8, 1.2] with both ends possible.
    std::function<double()> jitter;

    /// The real clocks and the system's secure random source, on `executor`.
    static MappingCoordinatorEnvironment live(runtime::asio::any_io_executor executor = traversalExecutor());
};

/// The jitter factor of a draw of 0 ... 2^53 (53 bits of resolution, both
/// ends included): 0 gives 0.8 and 2^53 gives 1.2.
double retryJitterFactor(std::uint64_t draw);

/// The largest draw retryJitterFactor takes.
inline constexpr std::uint64_t retryJitterDrawLimit = std::uint64_t{1} << 53;

}  // namespace vantely
