#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramIO.hpp"

namespace vantely {

/// The extra UDP sockets one traversal session opens beside its main one
/// (for STUN requests and port prediction), each under a key of the
/// session's choosing with a reader task, each holding a ticket of a budget
/// that bounds all sessions of the process together to 256 sockets.
class TraversalAuxiliarySockets {
public:
    class Budget {
    public:
        static constexpr std::size_t largestTicketCount = 256;
        /// The process's budget, created empty on first use.
        static const std::shared_ptr<Budget>& shared();

        /// False, taking nothing, when 256 tickets are out.
        bool take(const UUID& ticket);
        void give(const UUID& ticket);
        std::size_t ticketCount() const;

    private:
        runtime::LockedState<std::set<UUID>> tickets_;
    };

    using Reader = std::function<runtime::asio::awaitable<void>(TraversalDatagramIO io)>;
    /// Makes a new socket, or throws (anything).
    using Factory = std::function<TraversalDatagramIO()>;

    /// Reader tasks are spawned on a strand over `executor`.
    explicit TraversalAuxiliarySockets(runtime::asio::any_io_executor executor,
                                       std::shared_ptr<Budget> budget = Budget::shared());
    TraversalAuxiliarySockets(const TraversalAuxiliarySockets&) = delete;
    TraversalAuxiliarySockets& operator=(const TraversalAuxiliarySockets&) = delete;

    /// The new socket under `key`, with `handler` reading it; nothing when
    /// the pool is closed, the key is taken, the budget is spent, the
    /// factory throws (whatever it throws; its ticket is given back), or the
    /// pool closed meanwhile. Throws nothing.
    std::optional<TraversalDatagramIO> open(std::int64_t key, Reader handler, const Factory& make);
    /// Closes every socket except the one under `keep` (all when none).
    void retire(std::optional<std::int64_t> keep);
    /// Closes the pool for good, and every socket in it.
    void close();

private:
    struct Entry {
        TraversalDatagramIO io;
        runtime::Task<void> task;
        UUID ticket;
    };
    struct State {
        bool closed = false;
        std::map<std::int64_t, Entry> entries;
    };

    void closeEntries(std::vector<Entry> entries);

    runtime::asio::any_io_executor executor_;
    std::shared_ptr<Budget> budget_;
    runtime::LockedState<State> state_;
    /// Serialises opening against retiring and closing; recursive, so a
    /// factory may use the pool again on the same thread.
    std::recursive_mutex terminalGate_;
};

}  // namespace vantely
