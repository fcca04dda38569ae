#pragma once

// The session's working state, for the tests of the session's own steps:
// they arrange it and read it directly, on the session's strand only (the
// state asserts that). Tests of what the session offers others use its
// operations and its snapshot instead.

#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"

namespace vantely::testing {

inline TraversalSession::State& stateOf(TraversalSession& session) { return TraversalSession::State::of(session); }
inline const TraversalSession::State& stateOf(const TraversalSession& session) {
    return TraversalSession::State::of(session);
}

/// A copy of one of the state's handles (a signal stream, the relay mailbox,
/// a slot: each carries its own lock), taken on the strand through
/// `fixture`'s onStrand, for the test's own thread to use.
template <class Fixture, class Value>
Value handleOf(Fixture& fixture, Value TraversalSession::State::*member) {
    return fixture.onStrand([member](TraversalSession& session) { return stateOf(session).*member; });
}

}  // namespace vantely::testing
