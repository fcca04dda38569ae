/*
 * Keeps a session's extra sockets in a table, each with its reader task and budget ticket. open
 * takes a ticket, makes the socket, spawns its reader and enters all three under the key. retire
 * and close move entries out of the table and hand them to closeEntries. All three take
 * terminalGate_ before the state lock, and entries are shut down only after both are released.
 */
#include "VantelyAccessClient/Transport/TraversalAuxiliarySockets.hpp"

namespace vantely {

namespace asio = runtime::asio;

const std::shared_ptr<TraversalAuxiliarySockets::Budget>& TraversalAuxiliarySockets::Budget::shared() {
    static const auto budget = std::make_shared<Budget>();
    return budget;
}

bool TraversalAuxiliarySockets::Budget::take(const UUID& ticket) {
    return tickets_.withLock([&](std::set<UUID>& tickets) {
        // Counting and inserting under one lock keeps two callers from both taking the last
        // ticket.
        if (tickets.size() >= largestTicketCount) return false;
        tickets.insert(ticket);
        return true;
    });
}

void TraversalAuxiliarySockets::Budget::give(const UUID& ticket) {
    // Erasing an absent ticket does nothing, so giving one back twice frees only one place.
    tickets_.withLock([&](std::set<UUID>& tickets) { tickets.erase(ticket); });
}

std::size_t TraversalAuxiliarySockets::Budget::ticketCount() const {
    return tickets_.withLock([](const std::set<UUID>& tickets) { return tickets.size(); });
}

TraversalAuxiliarySockets::TraversalAuxiliarySockets(asio::any_io_executor executor, std::shared_ptr<Budget> budget)
    : executor_(std::move(executor)), budget_(std::move(budget)) {}

std::optional<TraversalDatagramIO> TraversalAuxiliarySockets::open(std::int64_t key, Reader handler,
                                                                  const Factory& make) {
    std::optional<Entry> abandoned;
    std::optional<TraversalDatagramIO> answer;
    {
        std::lock_guard gate(terminalGate_);
        // The state lock is released again before the factory runs, while the gate stays held, so
        // retire and close on other threads wait until this open is done.
        bool available = state_.withLock([&](State& state) { return !state.closed && !state.entries.count(key); });
        if (!available) return std::nullopt;
        auto ticket = UUID::random();
        if (!budget_->take(ticket)) return std::nullopt;
        TraversalDatagramIO io;
        runtime::Task<void> task;
        try {
            // io is set before the spawn, so that if the spawn throws, the handler below can still
            // close the new socket.
            io = make();
            task = runtime::spawn(executor_, [handler = std::move(handler), io]() -> asio::awaitable<void> {
                co_await handler(io);
            });
        } catch (...) {
            // Whatever was thrown (by the factory, or no memory for the
            // reader), the caller only learns that there is no socket.
            if (io.close) io.close();
            budget_->give(ticket);
            return std::nullopt;
        }
        Entry entry{io, task, ticket};
        // The recursive gate lets the factory close the pool on this same thread, so closed is
        // checked again before the entry goes in.
        abandoned = state_.withLock([&](State& state) -> std::optional<Entry> {
            if (state.closed) return entry;
            state.entries.emplace(key, entry);
            return std::nullopt;
        });
        if (!abandoned) answer = io;
    }
    if (abandoned) closeEntries({std::move(*abandoned)});
    return answer;
}

void TraversalAuxiliarySockets::retire(std::optional<std::int64_t> keep) {
    std::vector<Entry> retired;
    {
        std::lock_guard gate(terminalGate_);
        state_.withLock([&](State& state) {
            for (auto it = state.entries.begin(); it != state.entries.end();) {
                if (keep && it->first == *keep) {
                    ++it;
                    continue;
                }
                retired.push_back(std::move(it->second));
                it = state.entries.erase(it);
            }
        });
    }
    closeEntries(std::move(retired));
}

void TraversalAuxiliarySockets::close() {
    std::vector<Entry> closed;
    {
        std::lock_guard gate(terminalGate_);
        state_.withLock([&](State& state) {
            // The flag is set under the same lock that empties the table, so no later open can add
            // an entry.
            state.closed = true;
            for (auto& [key, entry] : state.entries) closed.push_back(std::move(entry));
            state.entries.clear();
        });
    }
    closeEntries(std::move(closed));
}

void TraversalAuxiliarySockets::closeEntries(std::vector<Entry> entries) {
    for (auto& entry : entries) {
        entry.io.close();
        entry.task.cancel();
        // The ticket goes back last, so its place is not offered to others before the socket has
        // been told to close.
        budget_->give(entry.ticket);
    }
}

}  // namespace vantely
