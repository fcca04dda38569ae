#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/LockedState.hpp"

namespace vantely {

/// Which temporary request ids are still open for admission, and what to
/// close when one of them closes. The runtime, its manager and the guest
/// gateways of a running share reach it from any thread without going
/// through the manager: closing an id runs its callbacks at once and makes
/// every later check of the id fail, so a start still under way finds its
/// request closed at its next check and whatever it attaches afterwards is
/// closed on the spot.
///
/// At most one id is open at a time and a seen id is never opened again. The
/// fence remembers the newest `retainedIDs` ids; when it must record one more
/// it forgets the oldest closed one (closed ids hold no callbacks, and every
/// id comes fresh from a random UUID), so a long-running process never runs
/// out of ids. Only terminate() (the runtime's end) refuses for good.
///
/// Callbacks run on the calling thread after the lock is released, each id's
/// in attach order, so a callback may call the fence again. Failures are
/// GatewayFailure: `closed` for a terminal fence or an id seen before,
/// `capacity` while another request is open.
class TemporaryRequestFence {
public:
    using Callback = std::function<void()>;

    static constexpr std::size_t retainedIDs = 512;

    TemporaryRequestFence() = default;
    TemporaryRequestFence(const TemporaryRequestFence&) = delete;
    TemporaryRequestFence& operator=(const TemporaryRequestFence&) = delete;

    /// Admits `id` as the one open request.
    void open(const UUID& id);
    /// Closes `id` (recording it closed when it was never opened) and runs
    /// the callbacks it held; closing again runs nothing.
    void close(const UUID& id);
    /// Keeps `callback` for `id` while it is open; otherwise runs it before
    /// returning.
    void attach(Callback callback, const UUID& id);
    /// Passes only for an open id of a fence still in use, in a task whose
    /// `cancellation` is not cancelled (TaskCancelled first, whatever the id).
    void ensureOpen(const UUID& id, const runtime::CancellationToken& cancellation) const;
    /// Refuses everything from now on and runs every kept callback, the
    /// oldest request's first.
    void terminate();

private:
    struct Entry {
        UUID id;
        bool closed = false;
        std::vector<Callback> callbacks;
    };
    struct State {
        /// Oldest first; at most one is open.
        std::vector<Entry> entries;
        bool terminal = false;

        const Entry* find(const UUID& id) const;
        Entry* find(const UUID& id) { return const_cast<Entry*>(std::as_const(*this).find(id)); }
        /// Appends `entry`, forgetting the oldest closed entry when full.
        void record(Entry entry);
    };

    runtime::LockedState<State> state_;
};

}  // namespace vantely
