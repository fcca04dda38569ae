#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "AccessService/Store/SQLiteConnection.hpp"
#include "Platform/Runtime/Actor.hpp"

// The service's durable state in one SQLite file: WAL journal, every commit
// synced before it returns (a reply goes out only after its change is on
// disk), foreign keys on. All work runs on the database's own strand, one
// transaction per command.

namespace vantely::service {

namespace asio = runtime::asio;

class ServiceDatabase {
public:
    /// Opens, or creates with the current schema, the database at `path`
    /// (":memory:" for a private one in tests), its files private
    /// (ServiceStateFile.hpp). Its work blocks on the disk,
    /// so `executor` should be one where blocking is acceptable.
    static std::shared_ptr<ServiceDatabase> open(const std::string& path, const asio::any_io_executor& executor);

    ServiceDatabase(const std::string& path, const asio::any_io_executor& executor);

    /// Runs `work(connection)` on the database's strand inside BEGIN
    /// IMMEDIATE … COMMIT and returns its result; when `work` throws, the
    /// transaction is rolled back and the exception passes on.
    template <class Work>
    requires std::is_invocable_v<Work&, SQLiteConnection&>
        asio::awaitable<std::invoke_result_t<Work&, SQLiteConnection&>> transaction(Work work) {
        using Result = std::invoke_result_t<Work&, SQLiteConnection&>;
        if constexpr (std::is_void_v<Result>) {
            std::function<void(SQLiteConnection&)> step = [&](SQLiteConnection& connection) { work(connection); };
            co_await runTransaction(std::move(step));
        } else {
            std::optional<Result> result;
            std::function<void(SQLiteConnection&)> step = [&](SQLiteConnection& connection) {
                result.emplace(work(connection));
            };
            co_await runTransaction(std::move(step));
            co_return std::move(*result);
        }
    }

private:
    asio::awaitable<void> runTransaction(std::function<void(SQLiteConnection&)> work);
    void commitOrRollBack(const std::function<void(SQLiteConnection&)>& work);

    SQLiteConnection connection_;
    runtime::Actor actor_;
};

}  // namespace vantely::service
