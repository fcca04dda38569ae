#pragma once

// A client of a local service socket that speaks raw frames and blocks, so
// a test can send exactly the bytes it means (oversized and ill-framed
// requests included) and read each frame as it arrives.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Platform/Files/OwnedDescriptor.hpp"

namespace vantely::testing {

struct MappingFrame {
    std::uint8_t kind = 0;
    std::uint32_t number = 0;
    std::string document;
};

class MappingFrameClient {
public:
    static constexpr std::uint8_t requestKind = 1;
    static constexpr std::uint8_t replyKind = 2;
    static constexpr std::uint8_t pushedStateKind = 3;

    explicit MappingFrameClient(const std::filesystem::path& socketPath)
        : socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (!socket_.isOpen()) throw std::system_error(errno, std::system_category(), "socket");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            throw std::system_error(errno, std::system_category(), "connect");
    }

    /// Sends one frame; false once the service has closed the connection.
    bool send(std::uint32_t number, const std::string& document, std::uint8_t kind = requestKind) {
        return sendAll(frameOf(number, document, kind));
    }

    /// Sends the first `count` bytes of a request, as a client that stalls
    /// mid-frame; false once the service has closed the connection.
    bool sendBeginning(std::uint32_t number, const std::string& document, std::size_t count) {
        return sendAll(frameOf(number, document, requestKind).substr(0, count));
    }

    /// The next frame; nothing once the service has closed the connection.
    /// Throws when nothing comes within 30 s, which fails the test.
    std::optional<MappingFrame> receive() {
        std::string length;
        if (!receiveExactly(length, 4)) return std::nullopt;
        std::string rest;
        if (!receiveExactly(rest, numberAt(length, 0))) return std::nullopt;
        return MappingFrame{static_cast<std::uint8_t>(rest.at(0)), numberAt(rest, 1), rest.substr(5)};
    }

    /// Ends the connection from this side.
    void close() { socket_ = files::OwnedDescriptor(); }

private:
    static std::string frameOf(std::uint32_t number, const std::string& document, std::uint8_t kind) {
        std::string frame;
        appendNumber(frame, static_cast<std::uint32_t>(document.size() + 5));
        frame.push_back(static_cast<char>(kind));
        appendNumber(frame, number);
        return frame + document;
    }

    bool sendAll(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            auto written = ::send(socket_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            sent += static_cast<std::size_t>(written);
        }
        return true;
    }

    static void appendNumber(std::string& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
    static std::uint32_t numberAt(const std::string& bytes, std::size_t offset) {
        std::uint32_t value = 0;
        for (std::size_t index = 0; index < 4; ++index)
            value = (value << 8) | static_cast<std::uint8_t>(bytes.at(offset + index));
        return value;
    }

    bool receiveExactly(std::string& out, std::size_t count) {
        out.resize(count);
        std::size_t received = 0;
        while (received < count) {
            pollfd readable{socket_.get(), POLLIN, 0};
            int ready = ::poll(&readable, 1, 30'000);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) throw std::runtime_error("no frame from the service within 30 s");
            auto read = ::recv(socket_.get(), out.data() + received, count - received, 0);
            if (read < 0 && errno == EINTR) continue;
            if (read <= 0) return false;
            received += static_cast<std::size_t>(read);
        }
        return true;
    }

    files::OwnedDescriptor socket_;
};

}  // namespace vantely::testing
