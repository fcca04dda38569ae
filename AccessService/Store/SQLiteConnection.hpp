#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/Core/Bytes.hpp"

// A thin RAII layer over one SQLite connection and its prepared statements.
// Values only ever reach SQL through bound parameters: statements are fixed
// texts, so no request can change what a statement does.

struct sqlite3;
struct sqlite3_stmt;

namespace vantely::service {

/// A failure of the database itself (I/O, a full disk, a broken file); its
/// text is SQLite's, which never quotes bound values.
class ServiceDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SQLiteStatement;

class SQLiteConnection {
public:
    /// Opens or creates the database at `path` (":memory:" for a private one).
    explicit SQLiteConnection(const std::string& path);
    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

    /// Runs fixed statements without parameters (pragmas, BEGIN, COMMIT, DDL).
    void execute(const char* fixedSQL);
    /// The first column of the first row of a fixed statement, as text.
    std::optional<std::string> textOf(const char* fixedSQL);

    SQLiteStatement prepare(const char* fixedSQL);

private:
    friend class SQLiteStatement;
    [[noreturn]] void fail(std::string_view doing) const;

    sqlite3* handle_ = nullptr;
};

/// One prepared statement: bind parameters (1-based), step through rows,
/// read columns (0-based). Finalized when it goes out of scope.
class SQLiteStatement {
public:
    ~SQLiteStatement();
    SQLiteStatement(SQLiteStatement&& other) noexcept;
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(SQLiteStatement&&) = delete;

    SQLiteStatement& bind(int index, std::int64_t value);
    SQLiteStatement& bind(int index, std::string_view text);
    SQLiteStatement& bind(int index, ByteView blob);
    SQLiteStatement& bindNull(int index);

    /// Binds the values to parameters 1, 2, … in order.
    template <class... Values>
    SQLiteStatement& bindAll(const Values&... values) {
        int index = 0;
        (bindOne(++index, values), ...);
        return *this;
    }

    /// Advances to the next row: true when one is there, false when done.
    bool step();
    /// Runs a statement that returns no rows.
    void run();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

private:
    friend class SQLiteConnection;
    SQLiteStatement(const SQLiteConnection& connection, sqlite3_stmt* statement)
        : connection_(&connection), statement_(statement) {}

    void bindOne(int index, std::int64_t value) { bind(index, value); }
    void bindOne(int index, std::string_view text) { bind(index, text); }
    void bindOne(int index, const std::string& text) { bind(index, std::string_view(text)); }
    void bindOne(int index, const Bytes& blob) { bind(index, ByteView(blob)); }
    void check(int result, std::string_view doing) const;

    const SQLiteConnection* connection_;
    sqlite3_stmt* statement_;
};

}  // namespace vantely::service
