/*
 * Wraps SQLite's C handles so that destructors release them and failed calls become
 * `ServiceDatabaseError`. A connection prepares statements; each is bound, stepped and then read,
 * and a failed bind or step is reported through the connection, whose handle holds the error text.
 * Statements point back to their connection, so it must outlive them.
 */
#include "AccessService/Store/SQLiteConnection.hpp"

#include <sqlite3.h>

#include <utility>

namespace vantely::service {

SQLiteConnection::SQLiteConnection(const std::string& path) {
    // NOMUTEX turns off SQLite's lock on the connection, so two threads must never use it at the
    // same time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &handle_, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and has to be
        // closed here, because the destructor does not run when a constructor throws. The text is
        // copied before the close.
        std::string message = handle_ ? sqlite3_errmsg(handle_) : "out of memory";
        sqlite3_close(handle_);
        handle_ = nullptr;
        throw ServiceDatabaseError("Cannot open the service database: " + message);
    }
    sqlite3_extended_result_codes(handle_, 1);
}

SQLiteConnection::~SQLiteConnection() { sqlite3_close(handle_); }

// Reads the handle's most recent error, so call it before anything else uses the connection.
void SQLiteConnection::fail(std::string_view doing) const {
    throw ServiceDatabaseError("Service database, " + std::string(doing) + ": " + sqlite3_errmsg(handle_));
}

void SQLiteConnection::execute(const char* fixedSQL) {
    if (sqlite3_exec(handle_, fixedSQL, nullptr, nullptr, nullptr) != SQLITE_OK) fail("executing");
}

std::optional<std::string> SQLiteConnection::textOf(const char* fixedSQL) {
    auto statement = prepare(fixedSQL);
    // No row and a NULL value both answer `nullopt`.
    if (!statement.step() || statement.isNull(0)) return std::nullopt;
    return statement.text(0);
}

SQLiteStatement SQLiteConnection::prepare(const char* fixedSQL) {
    sqlite3_stmt* statement = nullptr;
    // Compiles only the first statement in the text, whereas `execute` runs all of them.
    if (sqlite3_prepare_v2(handle_, fixedSQL, -1, &statement, nullptr) != SQLITE_OK) fail("preparing");
    return SQLiteStatement(*this, statement);
}

// The moved-from statement is left null, and finalizing null does nothing, so the handle is
// released once.
SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept
    : connection_(other.connection_), statement_(std::exchange(other.statement_, nullptr)) {}

SQLiteStatement::~SQLiteStatement() { sqlite3_finalize(statement_); }

void SQLiteStatement::check(int result, std::string_view doing) const {
    if (result != SQLITE_OK) connection_->fail(doing);
}

SQLiteStatement& SQLiteStatement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(statement_, index, value), "binding");
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may be gone before the
    // statement is stepped.
    check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "binding");
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, ByteView blob) {
    // A null pointer would bind NULL, not an empty blob.
    static const std::uint8_t empty = 0;
    check(sqlite3_bind_blob64(statement_, index, blob.empty() ? &empty : blob.data(), blob.size(), SQLITE_TRANSIENT),
          "binding");
    return *this;
}

SQLiteStatement& SQLiteStatement::bindNull(int index) {
    check(sqlite3_bind_null(statement_, index), "binding");
    return *this;
}

bool SQLiteStatement::step() {
    int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    connection_->fail("stepping");
}

void SQLiteStatement::run() {
    // Steps until done, discarding rows, because a statement may not have finished its work before
    // then.
    while (step()) {
    }
}

std::int64_t SQLiteStatement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string SQLiteStatement::text(int column) const {
    // The text is fetched before its length, since fetching may convert the value and change its
    // byte count. Copying by length keeps embedded zero bytes.
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

// Ask this before `text`, as SQLite leaves the type undefined after a conversion.
bool SQLiteStatement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

}  // namespace vantely::service
