#pragma once

// Two adaptive tunnels in two processes, as on the two machines of a real
// session: the host's in this process, the controller's in a forked child,
// each on its own traversal executor. In one process both ends' TLS and
// packet authentication would share one traversal thread. Their relay is a
// socket pair of sequenced packets; a second pair carries the words between
// the two processes' main threads. The child receives the measured bytes and
// reports their digest, whether it kept its carrier and its goodput; the
// host checks that report against its own.

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/generic/seq_packet_protocol.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "bench/ProcessCPUTime.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::bench {

/// Above every relay message and every word between the two processes.
constexpr std::size_t forkedPacketLimit = OpaqueRelayStream::maximumMessageSize;

/// The relay between the two processes: one end of a socket pair of
/// sequenced packets, one packet a message, touched only on its strand.
class PacketRelay : public std::enable_shared_from_this<PacketRelay> {
    using Packets = runtime::asio::generic::seq_packet_protocol;

public:
    explicit PacketRelay(int descriptor)
        : socket_(runtime::asio::make_strand(traversalExecutor()), Packets(AF_UNIX, 0), descriptor) {}

    OpaqueRelayStream stream() {
        auto self = shared_from_this();
        return {
            .receive = [self] { return receive(self); },
            .send = [self](Bytes message) { return send(self, std::move(message)); },
            .close = [self] { self->close(); },
            .finishWrites = []() -> runtime::asio::awaitable<void> { co_return; },
        };
    }

    /// Closes the socket on its strand.
    void close() {
        runtime::asio::post(socket_.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->socket_.close(ignored);
        });
    }

private:
    /// Asio's own cancellation is kept out of the operations on the strand:
    /// in this Asio its forwarding may outlive the operation. Closing the
    /// socket ends them instead.
    static auto unforwarded() {
        return runtime::asio::bind_cancellation_slot(runtime::asio::cancellation_slot(), runtime::asio::use_awaitable);
    }

    /// A message, or nothing once the other process closed its end. A
    /// cancelled wait closes the socket.
    static runtime::asio::awaitable<std::optional<Bytes>> receive(std::shared_ptr<PacketRelay> self) {
        auto token = co_await runtime::currentCancellation();
        auto whileReceiving = token.onCancel([self] { self->close(); });
        auto receiving = runtime::asio::co_spawn(self->socket_.get_executor(), receiveOnStrand(self), unforwarded());
        std::optional<Bytes> message = co_await std::move(receiving);
        co_return message;
    }

    static runtime::asio::awaitable<void> send(std::shared_ptr<PacketRelay> self, Bytes message) {
        auto token = co_await runtime::currentCancellation();
        auto whileSending = token.onCancel([self] { self->close(); });
        auto strand = self->socket_.get_executor();
        auto sending = runtime::asio::co_spawn(strand, sendOnStrand(self, std::move(message)), unforwarded());
        co_await std::move(sending);
    }

    // The operations on the strand hold the relay too: a waiting caller may be let go before they end.
    static runtime::asio::awaitable<std::optional<Bytes>> receiveOnStrand(std::shared_ptr<PacketRelay> self) {
        // One byte more than a message may have: a longer one arrives cut and is refused.
        Bytes message(forkedPacketLimit + 1);
        Packets::socket::message_flags flags = 0;
        auto asTuple = runtime::asio::as_tuple(runtime::asio::use_awaitable);
        auto [error, count] = co_await self->socket_.async_receive(runtime::asio::buffer(message), flags, asTuple);
        if (error == runtime::asio::error::eof || (!error && count == 0)) co_return std::nullopt;
        if (error) throw boost::system::system_error(error);
        if (count > forkedPacketLimit) throw std::runtime_error("a relay message is too long");
        message.resize(count);
        co_return message;
    }

    static runtime::asio::awaitable<void> sendOnStrand(std::shared_ptr<PacketRelay> self, Bytes message) {
        co_await self->socket_.async_send(runtime::asio::buffer(message), 0, runtime::asio::use_awaitable);
    }

    Packets::socket socket_;
};

/// One process's share of the pair: the relay its tunnel uses and its end
/// of the words between the two main threads, one packet each.
struct ForkedEnd {
    int relay = -1;
    int control = -1;

    void tell(const std::string& word) const {
        if (::send(control, word.data(), word.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(word.size()))
            throw std::runtime_error("the other process is gone");
    }

    std::string hear() const {
        std::string word(forkedPacketLimit, '\0');
        ssize_t count = ::recv(control, word.data(), word.size(), 0);
        if (count <= 0) throw std::runtime_error("the other process is gone");
        word.resize(static_cast<std::size_t>(count));
        return word;
    }
};

/// A tunnel started over its process's relay and the stream its start returned.
struct ForkedTunnel {
    std::shared_ptr<AdaptivePeerTunnel> tunnel;
    OpaqueRelayStream stream;
};

inline ForkedTunnel startForkedTunnel(const testing::TraversalSessionEnds& ends, RelayRole role, const ForkedEnd& end,
                                      TraversalConfiguration configuration,
                                      TraversalSession::PathObserver onPath = [](const PeerCarriagePath&) {}) {
    auto wire = std::make_shared<PacketRelay>(end.relay)->stream();
    auto tunnel = ends.tunnel(role, wire, std::move(configuration), TraversalSession::Environment::standard(),
                              std::move(onPath));
    auto starting = runtime::spawn(traversalExecutor(), testing::startTunnel(tunnel));
    OpaqueRelayStream stream = testing::awaitOn(traversalExecutor(), starting.value());
    return {tunnel, stream};
}

/// The controller's measured part, once its tunnel carries what is to be
/// measured: once the host is ready, gives it the go-ahead, receives `bytes`
/// and tells the host their digest, whether `kept()` still holds, the goodput
/// from the go-ahead to the last byte and the CPU time this end spent on it.
/// Returns once the host has closed its end: a relay gone early would end the
/// host's session while it checks.
inline void receiveAndReport(const ForkedEnd& end, const OpaqueRelayStream& stream, std::uint64_t bytes,
                             const std::function<bool()>& kept) {
    testing::PeerThread receiver;
    // The host's sender has made its chunks.
    end.hear();
    auto start = std::chrono::steady_clock::now();
    const double cpuAtStart = processCPUSeconds();
    end.tell("go");
    Bytes digest = testing::awaitOn(receiver.executor(), testing::receiveDigest(stream, bytes));
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double cpu = processCPUSeconds() - cpuAtStart;
    std::string stayed = kept() ? "1" : "0";
    end.tell(std::string(digest.begin(), digest.end()) + stayed + std::to_string(double(bytes) / elapsed.count()) +
             " " + std::to_string(cpu));
    end.hear();
}

/// The host's measured part: makes its chunks, says it is ready, awaits the
/// go-ahead, sends `bytes`, checks the controller's report against its own
/// digest and that both ends `kept()` their carrier, prints what each end's
/// process spent of the CPU per GiB, runs `finish` (which closes the host's
/// side) and releases the controller. The controller's goodput.
inline double sendAndCheck(const ForkedEnd& end, const OpaqueRelayStream& stream, std::uint64_t bytes,
                           const std::function<bool()>& kept, const std::function<void()>& finish) {
    // Made before the go-ahead: the measured sender only copies, as the baselines' senders do.
    const testing::PatternRing ring(bytes);
    end.tell("ready");
    end.hear();
    const double cpuAtStart = processCPUSeconds();
    testing::PeerThread sender;
    testing::awaitOn(sender.executor(), ring.send(stream));
    std::string report = end.hear();
    const double cpu = processCPUSeconds() - cpuAtStart;
    std::string expected(ring.digest().begin(), ring.digest().end());
    const auto space = report.rfind(' ');
    if (report.size() <= expected.size() + 1 || report.compare(0, expected.size(), expected) != 0 ||
        space == std::string::npos)
        throw std::runtime_error("the digests of the two ends differ");
    if (!kept() || report[expected.size()] != '1') throw std::runtime_error("a tunnel left its carrier");
    std::fprintf(stderr, "CPU seconds per GiB: host %.2f controller %.2f\n", cpuSecondsPerGiB(cpu, double(bytes)),
                 cpuSecondsPerGiB(std::stod(report.substr(space + 1)), double(bytes)));
    finish();
    end.tell("done");
    return std::stod(report.substr(expected.size() + 1, space - expected.size() - 1));
}

/// Runs `controller` in a forked child and `host` here, each with its end of
/// the relay and of the words; what `host` returns. Call it before any
/// thread exists, so the child starts with a whole runtime of its own.
inline double runForked(const std::function<void(const ForkedEnd&)>& controller,
                        const std::function<double(const ForkedEnd&)>& host) {
    std::array<int, 2> relay{}, control{};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, relay.data()) != 0 ||
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control.data()) != 0)
        throw std::runtime_error("no socket pair");
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
        ::close(relay[0]);
        ::close(control[0]);
        try {
            controller(ForkedEnd{relay[1], control[1]});
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "controller: %s\n", failure.what());
            std::fflush(stderr);
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(relay[1]);
    ::close(control[1]);
    double result = 0;
    std::string failure;
    try {
        result = host(ForkedEnd{relay[0], control[0]});
    } catch (const std::exception& error) {
        failure = error.what();
        // The child waits on its words; their end closing lets it leave.
        ::close(control[0]);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!failure.empty()) throw std::runtime_error(failure);
    if (WIFSIGNALED(status))
        throw std::runtime_error("the controller ended by signal " + std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the controller failed");
    return result;
}

}  // namespace vantely::bench
