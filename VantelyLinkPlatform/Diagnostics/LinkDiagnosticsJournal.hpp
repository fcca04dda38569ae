#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Files/PrivateDirectory.hpp"
#include "Platform/Log/SystemLog.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalLimits.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalRecord.hpp"

namespace vantely {

struct LinkDiagnosticSummary;

/// A process role's bounded, append-only journal of diagnostic records, as
/// JSON lines in the folder both roles share ($XDG_STATE_HOME/vantely-link/logs
/// by default; files in DiagnosticsJournalFiles.hpp).
///
/// It never blocks or fails its callers. A record is admitted under a small
/// lock and written later, one at a time and in admission order, on the
/// journal's queue (a strand); with `queuedRecords` waiting, further records
/// are dropped and only counted, and the next admitted record carries the
/// count. A failed write loses its record, sets `hasFailed()` for good and
/// logs "diagnostics.write.failed code=N" to the system log.
class LinkDiagnosticsJournal : public std::enable_shared_from_this<LinkDiagnosticsJournal> {
public:
    using Role = DiagnosticsJournalRole;
    using Limits = DiagnosticsJournalLimits;
    using Detail = DiagnosticsJournalDetail;
    using Record = DiagnosticsJournalRecord;

    /// A journal of `role` in the folder at `directory`, which the journal
    /// owns (the folder holding it is taken as it is), or in the default
    /// folder when absent; with `limits` clamped, writing on a strand of
    /// `executor` (the blocking-work pool when absent). Touches no file.
    static std::shared_ptr<LinkDiagnosticsJournal> create(
        Role role, std::optional<std::filesystem::path> directory = std::nullopt, Limits limits = {},
        std::optional<runtime::asio::any_io_executor> executor = std::nullopt);
    /// The same in `directory`, opened as openJournalDirectory opens it.
    static std::shared_ptr<LinkDiagnosticsJournal> create(
        Role role, files::PrivateDirectory directory, Limits limits = {},
        std::optional<runtime::asio::any_io_executor> executor = std::nullopt);

    /// The process's journals, made on first use and never released.
    static LinkDiagnosticsJournal& app();
    static LinkDiagnosticsJournal& worker();

    /// "logs" in $XDG_STATE_HOME/vantely-link (XDG's default under $HOME);
    /// nothing without a HOME to place it, and every write then fails.
    static std::optional<files::PrivateDirectory> defaultDirectory();

    /// Switches the process's diagnostics history on and makes this journal
    /// its one sink (replacing any other), kept alive by it.
    void attachAccessDiagnostics();
    /// Logs "STAGE OUTCOME FAILURE" ("none" without one) and appends the event.
    void record(const AccessDiagnosticEvent& event);
    /// Appends the snapshot only when it validates; otherwise nothing, not
    /// even a drop count.
    void recordNetwork(const LinkConnectivitySnapshot& snapshot);
    void recordWorker(const AfterLoginWorkerSnapshot& snapshot);
    /// Admits or drops `detail`. Any thread; never waits for the disk.
    void append(Detail detail);

    /// Returns once every record admitted before the call has been through its write attempt.
    runtime::asio::awaitable<void> flush();
    /// Writes the diagnostics archive (DiagnosticsArchive.hpp) of both roles'
    /// journals, with this journal's files per role, and `summary`, to
    /// `destination`, after every record admitted before the call. Throws
    /// what the archive throws, or DiagnosticsJournalFailure for the folder.
    runtime::asio::awaitable<void> exportTo(const LinkDiagnosticSummary& summary, std::filesystem::path destination);

    const std::optional<files::PrivateDirectory>& directory() const { return directory_; }
    Role role() const { return role_; }
    const Limits& limits() const { return limits_; }
    const UUID& run() const { return run_; }
    bool hasFailed() const;

private:
    struct Admission {
        std::int64_t pending = 0;
        std::int64_t dropped = 0;
    };

    LinkDiagnosticsJournal(Role role, std::optional<files::PrivateDirectory> directory, Limits limits,
                           runtime::asio::any_io_executor executor);
    static std::shared_ptr<LinkDiagnosticsJournal> createIn(Role role, std::optional<files::PrivateDirectory> directory,
                                                            Limits limits,
                                                            std::optional<runtime::asio::any_io_executor> executor);
    void write(const Record& record);
    void reportWriteFailure(long code);

    const Role role_;
    const std::optional<files::PrivateDirectory> directory_;
    const Limits limits_;
    const UUID run_;
    const logging::SystemLogger logger_;
    runtime::Actor queue_;
    runtime::LockedState<Admission> admission_;
    runtime::LockedState<bool> failed_{false};
};

}  // namespace vantely
