#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Platform/Core/Bytes.hpp"

// Requests to the kernel's routing socket (rtnetlink), for the interface,
// address and route readers of this layer. Answers are bounded: a dump that
// grows past the limits below is refused rather than read without end.

namespace vantely::net::netlink {

/// One message of an answer: its type and the bytes after the netlink header.
struct Message {
    std::uint16_t type = 0;
    Bytes body;
};

inline constexpr std::size_t largestAnswerBytes = 8 * 1024 * 1024;

/// What one request came back with: the messages of its answer, or why
/// there are none.
struct Exchange {
    std::vector<Message> messages;
    /// 0 when the answer came. Otherwise an errno: the kernel's error reply
    /// (ENOENT for "no such object", say), the socket's own failure (EAGAIN,
    /// ENOBUFS, EINTR, ...), EBADMSG for a malformed answer, EMSGSIZE for one
    /// past the limit.
    int error = 0;
};

/// Sends one request (`flags` beside NLM_F_REQUEST, e.g. NLM_F_DUMP) on a
/// netlink socket of `family` and collects its answer up to NLMSG_DONE, or
/// the single reply of a non-dump request.
Exchange exchange(int family, std::uint16_t type, std::uint16_t flags, ByteView body);

/// `exchange` on the routing socket. Nothing on any failure, including an
/// error reply.
std::optional<std::vector<Message>> request(std::uint16_t type, std::uint16_t flags, ByteView body);
/// The same with a fixed request header (ifinfomsg, rtmsg, ...) as the whole body.
template <class Header>
std::optional<std::vector<Message>> requestWithHeader(std::uint16_t type, std::uint16_t flags, const Header& header) {
    return request(type, flags, ByteView(reinterpret_cast<const std::uint8_t*>(&header), sizeof header));
}
/// The same on a netlink socket of another family (NETLINK_SOCK_DIAG, say).
std::optional<std::vector<Message>> request(int family, std::uint16_t type, std::uint16_t flags, ByteView body);

/// The route attributes that follow a fixed header of `headerSize` bytes in
/// a message body, by type (nested flag cleared); later duplicates win.
/// Malformed trailing bytes end the walk.
std::map<std::uint16_t, ByteView> attributes(ByteView body, std::size_t headerSize);

/// A routing socket subscribed to multicast `groups` (RTMGRP_* bits),
/// non-blocking and close-on-exec; -1 on failure.
int openSubscription(std::uint32_t groups);

/// Reads and discards everything waiting on a subscription; false when the
/// socket failed (anything but "nothing more waiting").
bool drainSubscription(int fd);

}  // namespace vantely::net::netlink
