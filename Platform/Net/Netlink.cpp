/*
 * Speaks rtnetlink's wire format on behalf of the readers of links, addresses and routes. An
 * exchange opens a socket of its own, sends one header plus body, and feeds each received datagram
 * to a parser that keeps the messages answering it, until the answer ends or fails. Message bodies
 * are copied out, whereas the attribute walk returns views into the body it was given.
 * Subscriptions are a separate use: they serve only as a wake-up signal, so their contents are
 * discarded unparsed.
 */
#include "Platform/Net/Netlink.hpp"
#include "Platform/Net/FileDescriptor.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>


namespace vantely::net::netlink {
namespace {

constexpr std::size_t receiveBufferSize = 64 * 1024;

// Copies the header out, since a byte buffer promises no alignment for it; the caller must first
// check that enough bytes are left.
template <class Header>
Header readHeader(ByteView bytes) {
    Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

enum class Step { more, done, failed };

/// Appends the messages of one datagram that answer `sequence`; on a failed
/// step, `error` says why.
Step collect(ByteView datagram, std::uint32_t sequence, bool dump, std::vector<Message>& out, int& error) {
    while (datagram.size() >= sizeof(nlmsghdr)) {
        auto header = readHeader<nlmsghdr>(datagram);
        // nlmsg_len counts its own header, so a smaller value would make the body length below
        // wrap around, and a larger one would read past the datagram.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size()) {
            error = EBADMSG;
            return Step::failed;
        }
        // Messages start on 4-byte boundaries, but the last may come without padding: length 30
        // aligns to 32, and the clamp keeps the step at 30 if only 30 bytes remain.
        std::size_t advance = std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), datagram.size());
        if (header.nlmsg_seq == sequence) {
            if (header.nlmsg_type == NLMSG_DONE) return Step::done;
            ByteView body = datagram.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
            if (header.nlmsg_type == NLMSG_ERROR) {
                // The reply carries a negated errno; no request here asks for a bare acknowledgement (0).
                int code = 0;
                if (body.size() >= sizeof code) std::memcpy(&code, body.data(), sizeof code);
                // The kernel sends -2 for ENOENT, which becomes 2. Zero, a positive code or a body
                // too short to hold one becomes EBADMSG, so a failed step never carries error 0,
                // which callers read as success.
                error = code < 0 ? -code : EBADMSG;
                return Step::failed;
            }
            out.push_back({header.nlmsg_type, Bytes(body.begin(), body.end())});
            // Without a dump no NLMSG_DONE follows, so waiting for another datagram would block.
            if (!dump) return Step::done;
        }
        datagram = datagram.subspan(advance);
    }
    return Step::more;
}

// Messages gathered before the failure are dropped, so a caller never sees half an answer.
Exchange failedExchange(int error) { return {{}, error}; }

}  // namespace

std::optional<std::vector<Message>> request(std::uint16_t type, std::uint16_t flags, ByteView body) {
    return request(NETLINK_ROUTE, type, flags, body);
}

std::optional<std::vector<Message>> request(int family, std::uint16_t type, std::uint16_t flags, ByteView body) {
    Exchange answer = exchange(family, type, flags, body);
    if (answer.error != 0) return std::nullopt;
    return std::move(answer.messages);
}

Exchange exchange(int family, std::uint16_t type, std::uint16_t flags, ByteView body) {
    FileDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, family));
    if (socket.get() < 0) return failedExchange(errno);
    // A constant is enough because the socket is fresh for each exchange and carries a single
    // request.
    static constexpr std::uint32_t sequence = 1;
    Bytes message(NLMSG_HDRLEN);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    header.nlmsg_seq = sequence;
    std::memcpy(message.data(), &header, sizeof header);
    append(message, body);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent =
        ::sendto(socket.get(), message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    if (sent < 0) return failedExchange(errno);
    if (sent != static_cast<ssize_t>(message.size())) return failedExchange(EMSGSIZE);

    // NLM_F_DUMP is two bits combined, so both must be set; a plain non-zero test would take
    // either bit alone for a dump.
    bool dump = (flags & NLM_F_DUMP) == NLM_F_DUMP;
    Exchange answer;
    std::vector<std::uint8_t> buffer(receiveBufferSize);
    std::size_t total = 0;
    for (;;) {
        ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0) return failedExchange(errno);
        if (received == 0) return failedExchange(EBADMSG);
        total += static_cast<std::size_t>(received);
        // The total runs over all datagrams of the answer and is checked before the newest one is
        // parsed.
        if (total > largestAnswerBytes) return failedExchange(EMSGSIZE);
        int error = 0;
        switch (collect(ByteView(buffer.data(), static_cast<std::size_t>(received)), sequence, dump, answer.messages,
                        error)) {
        case Step::done:
            return answer;
        case Step::failed:
            return failedExchange(error);
        case Step::more:
            break;
        }
    }
}

// The returned views point into `body`, whose bytes must outlive the map. A `headerSize` of 0
// walks nested attributes, which have no fixed header before them.
std::map<std::uint16_t, ByteView> attributes(ByteView body, std::size_t headerSize) {
    std::map<std::uint16_t, ByteView> found;
    if (body.size() < NLMSG_ALIGN(headerSize)) return found;
    ByteView rest = body.subspan(NLMSG_ALIGN(headerSize));
    while (rest.size() >= sizeof(rtattr)) {
        auto attribute = readHeader<rtattr>(rest);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > rest.size()) break;
        // rta_len includes the 4-byte attribute header, so a length of 8 yields a 4-byte value.
        found[attribute.rta_type & NLA_TYPE_MASK] = rest.subspan(RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
        rest = rest.subspan(std::min<std::size_t>(RTA_ALIGN(attribute.rta_len), rest.size()));
    }
    return found;
}

int openSubscription(std::uint32_t groups) {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    // Binding is what joins the groups; on success the descriptor belongs to the caller, who must
    // close it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool drainSubscription(int fd) {
    std::array<std::uint8_t, 8192> buffer;
    for (;;) {
        ssize_t received = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // The content is irrelevant, so a datagram longer than the buffer may be cut without harm.
        if (received > 0) continue;
        if (received < 0 && errno == EINTR) continue;
        // ENOBUFS means events were lost; the caller rereads the whole state anyway.
        return received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS);
    }
}

}  // namespace vantely::net::netlink
