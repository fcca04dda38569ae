#pragma once

#include <boost/system/error_code.hpp>

#include "Platform/Runtime/Clock.hpp"

// What a listener does when an accept fails, for every listening socket of
// ours (TCP and Unix alike): a peer that gave up costs nothing, a failure of
// the moment pauses accepting, and only a listening socket that cannot be
// used any more ends the listener.

namespace vantely::net {

enum class AcceptFailure {
    /// The pending connection went away before it was taken: accept again at once.
    peerGaveUp,
    /// Descriptors, buffers or memory ran out (the connection then stays
    /// pending and the socket readable, so accepting again at once would
    /// spin), or the pending connection carried an error of its own: pause,
    /// then accept again.
    momentary,
    /// The listening socket itself is unusable: the listener ends.
    listenerUnusable,
};

AcceptFailure classifyAcceptFailure(const boost::system::error_code& error);

/// The pauses after failed accepts in a row: a few milliseconds at first,
/// twice as long after each further failure, up to about a second.
class AcceptPauses {
public:
    static constexpr runtime::Clock::duration first = std::chrono::milliseconds(4);
    static constexpr runtime::Clock::duration longest = std::chrono::milliseconds(1024);

    /// The pause to take now; the one after it is longer.
    runtime::Clock::duration next();
    /// An accept succeeded: the next failure pauses briefly again.
    void reset() { next_ = first; }

private:
    runtime::Clock::duration next_ = first;
};

}  // namespace vantely::net
