#pragma once

#include <cstdint>

// Every close code of the service's WebSockets, named once, with who sends it
// when. The standard codes keep their registered meaning (RFC 6455, 7.4); the
// relay's own codes are in the private range. 1005 and 1006 are never sent:
// they stand for how a socket was seen to end.

namespace vantely::websocket_close {

/// 1000, done. A relay side closing with it ends the session (the relay then
/// sends `sessionEnded` to the other side's socket); a device closes its
/// current relay socket with it when the session is over. The service closes
/// a control socket with it when its lease ended, was withdrawn or replaced,
/// or a probe was answered, and any socket whose handler returned.
inline constexpr std::uint16_t normal = 1000;
/// 1001, this end goes away without ending anything more: every other close by
/// a device (a replaced or failed relay socket, its channel, a control
/// connection); by the service when it stops, when a read or send waiting on
/// the socket is cancelled, or when a control socket stayed silent past the
/// idle limit. The relay also counts a socket that no longer carries its side
/// as gone away.
inline constexpr std::uint16_t goingAway = 1001;
/// 1005, seen only: the peer's close frame named no code.
inline constexpr std::uint16_t noStatus = 1005;
/// 1006, seen only: the connection dropped without a close frame.
inline constexpr std::uint16_t abnormal = 1006;
/// 1008, from the service: the peer broke the protocol. A message over the
/// socket's bound; on a relay socket no join in time, text, or a frame out of
/// layout, window or acknowledgement order; on a control socket a message the
/// checks refuse or no registration in time.
inline constexpr std::uint16_t policyViolation = 1008;
/// 1011, from the service: the socket's handler failed.
inline constexpr std::uint16_t internalError = 1011;
/// 1012, from the relay to both sides' sockets when a session with carrier
/// version 1 starts its next epoch (a side's socket was lost, or a side
/// re-attached while its old socket was still joined): both join again.
inline constexpr std::uint16_t epochRestart = 1012;
/// 4000, from the relay: the relay session ended. Sent to every joined socket
/// when a side closes with `normal`, a session without carrier version 1 loses
/// a side, the epochs run out, a side stays away past the re-attachment
/// window, a side never joins before the grant's end, or the session is
/// cancelled; and to a join that would need an epoch past the last.
inline constexpr std::uint16_t sessionEnded = 4000;
/// 4003, from the relay: a join that does not prove its side, or comes when
/// that side may not join.
inline constexpr std::uint16_t joinRefused = 4003;

}  // namespace vantely::websocket_close
