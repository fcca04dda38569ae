#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"

// One request to the after-login worker and its reply, on a connection of
// its own that ends with the call. The worker is never started here: it runs
// only as its login item directs, so a missing socket or nobody listening is
// simply `unavailable`. The peer must pass Platform/IPC's check (same user,
// the expected executable) before a byte is sent.
//
// The call completes exactly once, with the first of: the reply; the end of
// the connection (refused peer, closed, broken or oversized frame), which is
// WorkerControlError::unavailable; the deadline, also `unavailable`; or the
// caller's cancellation, which throws the runtime's cancellation error. In
// every case the connection is closed before the call returns, so a late
// reply finds nobody and changes nothing. Sizes are the caller's to check.

namespace vantely {

class WorkerXPCCall {
public:
    /// How long the worker has to answer, once connected.
    static constexpr std::chrono::seconds replyDeadline{5};

    struct Settings {
        /// Places the runtime folder that holds the worker's socket.
        files::UserEnvironment environment;
        /// The program the worker must be running (resolved).
        std::filesystem::path expectedPeerExecutable;
        /// The deadline's clock. The connection's own short waits (for the
        /// worker to accept) run on the real continuous clock, within it.
        runtime::Clock clock;

        /// This user's worker, which runs this very executable.
        static Settings live(runtime::Clock clock = runtime::Clock::continuous());
    };

    /// Throws WorkerControlFailure(unavailable) or the cancellation error.
    static runtime::asio::awaitable<std::string> run(Settings settings, std::string request);
};

}  // namespace vantely
