#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "Platform/Core/Bytes.hpp"
#include "PortMappingCore/InternetAddress.hpp"

// A router's server port played by the test: one UDP socket, on 127.0.0.1
// unless told otherwise, that the test reads requests from and answers, step
// by step.

namespace vantely::testing {

inline const InternetAddress loopbackIPv4{127, 0, 0, 1};

class ScriptedRouter {
public:
    /// On a port of the kernel's choice, or on `port`, of an IPv4 address.
    explicit ScriptedRouter(std::uint16_t port = 0, InternetAddress bound = loopbackIPv4)
        : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(bound.ipv4().value());
        address.sin_port = htons(port);
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("scripted router: bind failed");
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // A bound on a lost request, so a broken test fails instead of hanging.
        timeval limit{30, 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~ScriptedRouter() { ::close(socket_); }
    ScriptedRouter(const ScriptedRouter&) = delete;
    ScriptedRouter& operator=(const ScriptedRouter&) = delete;

    std::uint16_t port() const { return port_; }

    /// The next request; nothing when none came.
    std::optional<Bytes> receive() {
        Bytes buffer(2048);
        socklen_t length = sizeof client_;
        const ssize_t size = ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&client_),
                                        &length);
        if (size < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(size));
        return buffer;
    }
    /// To the sender of the last request.
    void reply(const Bytes& answer) {
        ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
    }

private:
    int socket_;
    std::uint16_t port_ = 0;
    sockaddr_in client_{};
};

/// A NAT-PMP answer: version 0, the opcode with its response bit, the
/// result, the epoch, then the opcode's own fields.
inline Bytes natPMPAnswer(std::uint8_t opcode, std::uint16_t result, std::uint32_t epoch, const Bytes& rest) {
    Bytes answer{0, static_cast<std::uint8_t>(opcode | 0x80), static_cast<std::uint8_t>(result >> 8),
                 static_cast<std::uint8_t>(result), static_cast<std::uint8_t>(epoch >> 24),
                 static_cast<std::uint8_t>(epoch >> 16), static_cast<std::uint8_t>(epoch >> 8),
                 static_cast<std::uint8_t>(epoch)};
    answer.insert(answer.end(), rest.begin(), rest.end());
    return answer;
}

/// A PCP answer: the version, the opcode with its response bit, the result,
/// the lifetime and epoch, then the opcode's own data (RFC 6887 section 7.2).
inline Bytes pcpAnswer(std::uint8_t version, std::uint8_t opcode, std::uint8_t result, std::uint32_t lifetime,
                       std::uint32_t epoch, const Bytes& data = {}) {
    Bytes answer{version, static_cast<std::uint8_t>(opcode | 0x80), 0, result};
    for (std::uint32_t value : {lifetime, epoch})
        for (int shift = 24; shift >= 0; shift -= 8) answer.push_back(static_cast<std::uint8_t>(value >> shift));
    answer.resize(24, 0);
    answer.insert(answer.end(), data.begin(), data.end());
    return answer;
}

/// The MAP data of an answer to a MAP request: its nonce (version 2 only),
/// protocol and internal port, with this external port on 192.0.1.2.
inline Bytes pcpMapData(const Bytes& request, std::uint16_t externalPort) {
    const std::ptrdiff_t echoed = request.at(0) == 2 ? 18 : 6;
    Bytes data(request.begin() + 24, request.begin() + 24 + echoed);
    data.push_back(static_cast<std::uint8_t>(externalPort >> 8));
    data.push_back(static_cast<std::uint8_t>(externalPort));
    const Bytes external{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 1, 2};
    data.insert(data.end(), external.begin(), external.end());
    return data;
}

}  // namespace vantely::testing
