#pragma once

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyLinkPlatform/Worker/WakeDetector.hpp"

namespace vantely {

/// The after-login worker role of the program (`--after-login-worker`): one
/// per user and machine. It builds the worker graph (AfterLoginWorkerGraph),
/// starts the worker, serves the application's control channel, journals
/// every worker snapshot and every valid connectivity snapshot to the
/// worker's journal, repairs the listener after each wake, and ends on
/// SIGTERM or SIGINT: the channel closed, the worker's stop raced against
/// two seconds, the journal given at most one second to write what it holds.
/// The start-up is a workerStartup span. The caller attaches the worker's
/// journal to the diagnostics recorder first.
struct AfterLoginWorkerProcess {
    static constexpr const char* couldNotStart = "Vantely Link worker could not start.\n";
    static constexpr int couldNotStartStatus = 75;

    struct Options {
        files::UserEnvironment environment;
        runtime::Clock clock;
        WakeDetector::SuspendedTime suspendedTime;

        /// This process's environment, the continuous clock and the system's suspended time.
        static Options live();
    };

    /// Runs on the calling thread until a signal ends it; returns the
    /// process's status: 0 after a shutdown, 75 (with `couldNotStart` on
    /// standard error) when the graph could not be built.
    static int run(Options options = Options::live());
};

}  // namespace vantely
