#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticSummary.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeSharingReadiness.hpp"

namespace vantely {

/// What each role of the program does, as the entry's dispatch calls it: the
/// live record runs the real roles, a test's record notes the calls. Each
/// call runs its role's work to its end before it returns.
struct LinkEntryRoles {
    /// Reads the process's service configuration; throws
    /// settings::ServiceSettingsFailure when it cannot be used.
    std::function<void()> loadServiceSettings;
    /// Records in the worker's journal that it did not start, for `failure`, and waits for the write.
    std::function<void(std::exception_ptr failure)> journalWorkerStartFailure;

    /// The stored transport test policy; throws when it cannot be read.
    std::function<TransportTestPolicy()> loadTransportTestPolicy;
    /// The network benchmark command over `arguments`; its status.
    std::function<int(std::vector<std::string> arguments, const TransportTestPolicy& policy)> runNetworkBenchmark;

    /// Makes the application's journal the sink of the process's access diagnostics.
    std::function<void()> attachAppJournal;
    /// The Screen Sharing readiness, for whether the server's binary is qualified.
    std::function<NativeSharingReadiness()> inspectNativeSharing;
    /// The diagnostic summary, without a worker state, with the readiness when given.
    std::function<LinkDiagnosticSummary(const std::optional<NativeSharingReadiness>& readiness)> collectSummary;
    /// Writes the diagnostics archive to `destination`; throws when it cannot.
    std::function<void(const LinkDiagnosticSummary& summary, const std::filesystem::path& destination)>
        exportDiagnostics;
    /// Returns once the application's journal has written what it holds.
    std::function<void()> flushAppJournal;

    /// The worker's self-test; throws when it fails.
    std::function<AfterLoginWorkerSnapshot()> runWorkerSmokeTest;
    /// Attaches the worker's journal and becomes the worker until it ends; its status.
    std::function<int()> runWorker;

    /// Records the window application's launch event in the application's journal.
    std::function<void()> recordLaunch;
    /// The window application until it quits; its status.
    std::function<int(const std::vector<std::string>& arguments)> runWindowApplication;

    /// Writes `bytes` to standard output as one write; false when not all of them went.
    std::function<bool(std::string_view bytes)> writeOutput;
    /// Writes `bytes` to standard error as one write.
    std::function<void(std::string_view bytes)> writeError;
};

}  // namespace vantely
