// TEMPORARY: stand-ins so every tree links while the operations are built in
// parallel. Each builder deletes the lines of its own group (keep the marker
// lines). This file is removed when the groups are merged.
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICStreamFrames.hpp"
#include "VantelyAccessClient/Traversal/TraversalRelayMessage.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace asio = runtime::asio;

// ==== group relay (reader, dispatch, writer) ====
// ==== end group relay ====

// ==== group quic (generations, pump, carriers, direct loss, stream reader) ====
// ==== end group quic ====

// ==== group start (start, tunnel) ====
// ==== end group start ====

// ==== group recovery (relay recovery, replacement, transmit) ====
// ==== end group recovery ====

// ==== group paths (metrics, carrier choice, candidates) ====
// ==== end group paths ====

}  // namespace vantely
