/*
 * Keeps one locked table of request ids and the callbacks that hang on them. An operation decides
 * under the lock, takes its verdict or the callbacks out, and throws or runs them only after the
 * lock is released. A remembered id goes from open to closed and never back; after terminate() the
 * table is emptied and the terminal flag decides instead.
 */
#include "VantelyLinkPlatform/NativeSharing/TemporaryRequestFence.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"

namespace vantely {

namespace {

// Callbacks must not throw: the list has already left the table, so those after a throwing one
// would never run.
void runFenceCallbacks(const std::vector<TemporaryRequestFence::Callback>& callbacks) {
    for (const auto& callback : callbacks) callback();
}

}  // namespace

const TemporaryRequestFence::Entry* TemporaryRequestFence::State::find(const UUID& id) const {
    auto found = std::ranges::find(entries, id, &Entry::id);
    return found == entries.end() ? nullptr : &*found;
}

void TemporaryRequestFence::State::record(Entry entry) {
    if (entries.size() >= retainedIDs) {
        // At most one entry is open, so a full table always has a closed one to forget.
        auto oldestClosed = std::ranges::find(entries, true, &Entry::closed);
        // Erasing keeps the order of the rest, so the first closed entry found is the oldest. From
        // 512 entries one goes, and the new one makes 512 again.
        if (oldestClosed != entries.end()) entries.erase(oldestClosed);
    }
    entries.push_back(std::move(entry));
}

void TemporaryRequestFence::open(const UUID& id) {
    const auto refusal = state_.withLock([&](State& state) -> std::optional<GatewayError> {
        // Tested before capacity, so opening the currently open id a second time reports closed.
        if (state.terminal || state.find(id)) return GatewayError::closed;
        if (std::ranges::any_of(state.entries, [](const Entry& entry) { return !entry.closed; }))
            return GatewayError::capacity;
        state.record(Entry{id, false, {}});
        return std::nullopt;
    });
    if (refusal) throw GatewayFailure(*refusal);
}

void TemporaryRequestFence::close(const UUID& id) {
    auto taken = state_.withLock([&](State& state) {
        if (Entry* entry = state.find(id)) {
            entry->closed = true;
            return std::exchange(entry->callbacks, {});
        }
        // Remembering an unseen id as closed makes an open that arrives after its close fail.
        state.record(Entry{id, true, {}});
        return std::vector<Callback>{};
    });
    runFenceCallbacks(taken);
}

void TemporaryRequestFence::attach(Callback callback, const UUID& id) {
    const bool kept = state_.withLock([&](State& state) {
        Entry* entry = state.terminal ? nullptr : state.find(id);
        if (!entry || entry->closed) return false;
        // The callback is moved only on this path, so it is still whole when it has to run below.
        entry->callbacks.push_back(std::move(callback));
        return true;
    });
    if (!kept) callback();
}

void TemporaryRequestFence::ensureOpen(const UUID& id, const runtime::CancellationToken& cancellation) const {
    if (cancellation.isCancelled()) runtime::throwTaskCancellation();
    const bool open = state_.withLock([&](const State& state) {
        const Entry* entry = state.terminal ? nullptr : state.find(id);
        return entry && !entry->closed;
    });
    if (!open) throw GatewayFailure(GatewayError::closed);
}

void TemporaryRequestFence::terminate() {
    auto taken = state_.withLock([](State& state) {
        // Set in the same locked step that takes the callbacks: a concurrent attach either lands
        // before it and is taken here, or sees the flag and runs its callback itself.
        state.terminal = true;
        std::vector<Callback> callbacks;
        for (auto& entry : state.entries)
            std::ranges::move(entry.callbacks, std::back_inserter(callbacks));
        state.entries.clear();
        return callbacks;
    });
    runFenceCallbacks(taken);
}

}  // namespace vantely
