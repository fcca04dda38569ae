/*
 * Takes diagnostic records from callers, admits or drops each under a lock, and hands the admitted
 * ones to a queue that appends them to the journal files. The recording methods all end in append,
 * which stamps the record and posts write; write gives the admission slot back when its attempt is
 * over. Flushing and exporting run as tasks on that same queue, which is how they come after
 * records already posted. The pending and dropped counts and the failure flag are shared between
 * threads, so each has its lock.
 */
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsArchive.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalFailure.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalFiles.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticSummary.hpp"

namespace vantely {
namespace {

constexpr const char* journalLogSubsystem = "app.vantely.link";

// Seconds since the record format's reference date, not since the Unix epoch: a moment 5 seconds
// after the reference date gives 5.0, and an earlier one is negative.
double journalWallTime() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() - DiagnosticsJournalRecord::referenceDateOffset;
}

double journalUptime() {
    return std::chrono::duration<double>(runtime::ContinuousClock::now().time_since_epoch()).count();
}

// An absent folder becomes an ordinary journal failure here, so write can log its code and an
// export passes it to whoever awaits it.
files::OwnedDescriptor openJournalFolder(const std::optional<files::PrivateDirectory>& directory) {
    if (!directory)
        throw DiagnosticsJournalFailure(DiagnosticsJournalFailure::writeNoPermission, "no folder for the journal");
    return openJournalDirectory(*directory);
}

// Holding the journal by shared pointer keeps the queue reference valid until the export ends. The
// task captures this coroutine's parameters by reference, which works because the frame stays
// suspended on the await while the task runs.
runtime::asio::awaitable<void> journalExport(std::shared_ptr<LinkDiagnosticsJournal> journal, runtime::Actor& queue,
                                             std::string summary, std::filesystem::path destination) {
    auto exporting = queue.run([&]() -> runtime::asio::awaitable<void> {
        const auto directory = openJournalFolder(journal->directory());
        writeDiagnosticsArchive(directory.get(), journal->limits().filesPerRole, summary, destination);
        co_return;
    });
    co_await std::move(exporting);
}

}  // namespace

// The limits are clamped once here, so later code can use them unchecked. The run identifier is
// drawn per journal object and goes into each record, which tells the records of one run from
// those of another.
LinkDiagnosticsJournal::LinkDiagnosticsJournal(Role role, std::optional<files::PrivateDirectory> directory,
                                               Limits limits, runtime::asio::any_io_executor executor)
    : role_(role),
      directory_(std::move(directory)),
      limits_(limits.clamped()),
      run_(UUID::random()),
      logger_(journalLogSubsystem, std::string(caseName(role))),
      queue_(executor) {}

// Every create overload ends here. The constructor is private, so the object is made with new, and
// it must be owned by a shared pointer from the start because append and attachAccessDiagnostics
// call shared_from_this.
std::shared_ptr<LinkDiagnosticsJournal> LinkDiagnosticsJournal::createIn(
    Role role, std::optional<files::PrivateDirectory> directory, Limits limits,
    std::optional<runtime::asio::any_io_executor> executor) {
    return std::shared_ptr<LinkDiagnosticsJournal>(new LinkDiagnosticsJournal(
        role, std::move(directory), limits, executor ? std::move(*executor) : blockingWorkExecutor()));
}

std::shared_ptr<LinkDiagnosticsJournal> LinkDiagnosticsJournal::create(
    Role role, std::optional<std::filesystem::path> directory, Limits limits,
    std::optional<runtime::asio::any_io_executor> executor) {
    // The default folder may itself be absent. The journal is still created then, and the lack
    // shows only when a write or export tries to open the folder.
    if (!directory) return createIn(role, defaultDirectory(), limits, std::move(executor));
    return createIn(role, files::PrivateDirectory::ownedAt(*directory), limits, std::move(executor));
}

std::shared_ptr<LinkDiagnosticsJournal> LinkDiagnosticsJournal::create(
    Role role, files::PrivateDirectory directory, Limits limits,
    std::optional<runtime::asio::any_io_executor> executor) {
    return createIn(role, std::move(directory), limits, std::move(executor));
}

LinkDiagnosticsJournal& LinkDiagnosticsJournal::app() {
    // The shared pointer is allocated and never deleted, so no destructor runs at process exit
    // while another thread may still be recording.
    static auto& shared = *new std::shared_ptr<LinkDiagnosticsJournal>(create(Role::app));
    return *shared;
}

LinkDiagnosticsJournal& LinkDiagnosticsJournal::worker() {
    static auto& shared = *new std::shared_ptr<LinkDiagnosticsJournal>(create(Role::worker));
    return *shared;
}

std::optional<files::PrivateDirectory> LinkDiagnosticsJournal::defaultDirectory() {
    try {
        return files::userDirectory(files::UserDirectory::state, files::UserEnvironment::ofProcess()) / "logs";
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void LinkDiagnosticsJournal::attachAccessDiagnostics() {
    AccessDiagnostics::setEnabled(true);
    AccessDiagnostics::installSink(
        [journal = shared_from_this()](const AccessDiagnosticEvent& event) { journal->record(event); });
}

// The system log line is written before admission, so an event that append drops for a full queue
// still appears there.
void LinkDiagnosticsJournal::record(const AccessDiagnosticEvent& event) {
    logger_.info(std::string(caseName(event.stage)) + " " + std::string(caseName(event.outcome)) + " " +
                 (event.failure ? std::string(caseName(*event.failure)) : std::string("none")));
    append({Detail::Event{event}});
}

void LinkDiagnosticsJournal::recordNetwork(const LinkConnectivitySnapshot& snapshot) {
    try {
        // The snapshot is validated while the argument is built, so a rejected one leaves before
        // append runs and touches neither count.
        append({Detail::Network{snapshot.validated()}});
    } catch (const WorkerControlFailure&) {
    }
}

void LinkDiagnosticsJournal::recordWorker(const AfterLoginWorkerSnapshot& snapshot) {
    append({Detail::Worker{snapshot}});
}

void LinkDiagnosticsJournal::append(Detail detail) {
    // Checking the limit and taking the slot happen under one lock, so concurrent callers cannot
    // both take the last slot. With a limit of 2 and two records pending, two more calls raise
    // dropped to 2; once a slot is free, the next record carries 2 and the counter restarts at 0.
    const auto droppedBefore = admission_.withLock([&](Admission& admission) -> std::optional<std::int64_t> {
        if (admission.pending >= limits_.queuedRecords) {
            // The count stops at the largest value a record may carry instead of growing past it.
            admission.dropped = std::min(admission.dropped + 1, Record::largestDropCount);
            return std::nullopt;
        }
        ++admission.pending;
        return std::exchange(admission.dropped, 0);
    });
    if (!droppedBefore) return;
    // Both clocks are read here, on the caller's thread, so a record tells when it was admitted,
    // not when it reached the disk.
    Record record{Record::currentSchema, journalWallTime(), journalUptime(), role_, run_,
                  *droppedBefore,        std::move(detail)};
    // The posted handler owns the journal and the record, so a journal released by its callers
    // lives on until its queued writes are done.
    runtime::asio::post(queue_.executor(),
                        [self = shared_from_this(), record = std::move(record)] { self->write(record); });
}

void LinkDiagnosticsJournal::write(const Record& record) {
    try {
        const auto line = checkedJournalLine(record);
        // The folder is opened anew for each record, so one failed opening does not stop later
        // records from being tried.
        const auto directory = openJournalFolder(directory_);
        // The specific failure is caught first to keep its own code; other standard exceptions are
        // logged as writeUnknown. Neither leaves this handler.
        appendJournalLine(directory.get(), role_, limits_, line);
    } catch (const DiagnosticsJournalFailure& failure) {
        reportWriteFailure(failure.code);
    } catch (const std::exception&) {
        reportWriteFailure(DiagnosticsJournalFailure::writeUnknown);
    }
    // A failed write gives its slot back too. Otherwise failures would add up until pending stayed
    // at the limit and every new record was dropped. The record being written counts as pending
    // until this point.
    admission_.withLock([](Admission& admission) { --admission.pending; });
}

void LinkDiagnosticsJournal::reportWriteFailure(long code) {
    failed_.withLock([](bool& failed) { failed = true; });
    logger_.error("diagnostics.write.failed code=" + std::to_string(code));
}

// The task is empty: its turn on the queue comes after the writes posted before it, so its
// completion is the signal.
runtime::asio::awaitable<void> LinkDiagnosticsJournal::flush() {
    return queue_.run([]() -> runtime::asio::awaitable<void> { co_return; });
}

runtime::asio::awaitable<void> LinkDiagnosticsJournal::exportTo(const LinkDiagnosticSummary& summary,
                                                                std::filesystem::path destination) {
    // The summary is encoded before the coroutine is created, so the caller's object need not
    // outlive this call, and later changes to it do not reach the archive.
    return journalExport(shared_from_this(), queue_, summary.exported(), std::move(destination));
}

// Reports failed record writes only; a failed export throws to its caller and leaves the flag
// alone.
bool LinkDiagnosticsJournal::hasFailed() const {
    return failed_.withLock([](const bool& failed) { return failed; });
}

}  // namespace vantely
