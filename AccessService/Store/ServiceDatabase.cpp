#include "AccessService/Store/ServiceDatabase.hpp"

#include "AccessService/Store/ServiceSchema.hpp"
#include "AccessService/Store/ServiceStateFile.hpp"

namespace vantely::service {

std::shared_ptr<ServiceDatabase> ServiceDatabase::open(const std::string& path, const asio::any_io_executor& executor) {
    return std::make_shared<ServiceDatabase>(path, executor);
}

ServiceDatabase::ServiceDatabase(const std::string& path, const asio::any_io_executor& executor)
    : connection_(makePrivateStateFile(path)), actor_(executor) {
    // An in-memory database keeps its own journal mode; a file must be in WAL.
    auto mode = connection_.textOf("PRAGMA journal_mode = WAL");
    // SQLite answers with the mode now in effect and need not fail when it keeps another, hence
    // the comparison.
    if (path != ":memory:" && mode != "wal")
        throw ServiceDatabaseError("The service database cannot use a write-ahead log.");
    connection_.execute("PRAGMA synchronous = FULL");
    // Has no effect inside a transaction, so it must come before the migration.
    connection_.execute("PRAGMA foreign_keys = ON");
    connection_.execute("PRAGMA busy_timeout = 5000");
    commitOrRollBack(migrateServiceSchema);
}

asio::awaitable<void> ServiceDatabase::runTransaction(std::function<void(SQLiteConnection&)> work) {
    // Capturing `work` by reference holds because this frame stays suspended until the actor has
    // finished.
    co_await actor_.run([this, &work]() -> asio::awaitable<void> {
        commitOrRollBack(work);
        co_return;
    });
}

void ServiceDatabase::commitOrRollBack(const std::function<void(SQLiteConnection&)>& work) {
    // IMMEDIATE takes the write lock at once, so a busy database shows up here, before any work
    // and with nothing to roll back.
    connection_.execute("BEGIN IMMEDIATE");
    try {
        work(connection_);
        connection_.execute("COMMIT");
    } catch (...) {
        // Leaves the connection usable for the next command whatever failed.
        try {
            // SQLite may already have rolled back by itself; that second error is dropped so the
            // first one reaches the caller.
            connection_.execute("ROLLBACK");
        } catch (const ServiceDatabaseError&) {
        }
        throw;
    }
}

}  // namespace vantely::service
