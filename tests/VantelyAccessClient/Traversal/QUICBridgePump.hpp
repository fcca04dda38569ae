#pragma once

// Joins two QUIC carrier generations the way two traversal sessions do:
// each link's datagrams from its engine travel to the peer as
// authenticated packets of type 3 over a pair of UDP sockets (the "path"),
// and each type-3 packet from the peer goes over the link to the engine.
// Datagrams move a batch per wake: what one read pass of a socket took goes
// on in one batched send. Path sockets given to it deliver batches. Only
// datagrams of at most 1200 bytes are carried, as by the session. Faults are
// deterministic: every n-th packet dropped, every m-th held back and sent
// after the next one.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramSocket.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICGeneration.hpp"
#include "tests/support/TraversalStreamCarriers.hpp"

namespace vantely::testing {

struct PumpFaults {
    /// Drop every n-th packet each way (0: none).
    std::size_t dropEvery = 0;
    /// Hold back every m-th packet each way until the next one went (0: none).
    std::size_t reorderEvery = 0;
    /// Flip a byte of every k-th inner datagram before sealing it, so the
    /// peer's engine gets a well-authenticated packet of garbage (0: none).
    std::size_t corruptEvery = 0;
};

class QUICBridgePump {
public:
    static constexpr std::size_t largestInner = 1200;
    static constexpr std::uint8_t directData = 3;
    /// Receive and send buffers of the path sockets.
    static constexpr int pathBufferSize = 1048576;

    /// One end's path: its UDP socket and where the peer's path socket is.
    struct Path {
        std::shared_ptr<TraversalDatagramSocket> socket;
        TraversalEndpoint peer;
    };

    /// Paths between two loopback sockets.
    QUICBridgePump(const runtime::asio::any_io_executor& executor, TraversalQUICGeneration& host,
                   TraversalQUICGeneration& controller, PumpFaults faults = {})
        : QUICBridgePump({executor, executor}, host, controller, faults) {}

    /// Each side's pump and path socket on its own executor (the host's
    /// first), as each runs on its own machine.
    QUICBridgePump(std::pair<runtime::asio::any_io_executor, runtime::asio::any_io_executor> executors,
                   TraversalQUICGeneration& host, TraversalQUICGeneration& controller, PumpFaults faults = {})
        : QUICBridgePump(executors, host, controller, loopbackPaths(executors), faults) {}

    /// Paths over the given sockets (in two network namespaces, say).
    QUICBridgePump(const runtime::asio::any_io_executor& executor, TraversalQUICGeneration& host,
                   TraversalQUICGeneration& controller, std::pair<Path, Path> paths, PumpFaults faults = {})
        : QUICBridgePump({executor, executor}, host, controller, std::move(paths), faults) {}

    QUICBridgePump(std::pair<runtime::asio::any_io_executor, runtime::asio::any_io_executor> executors,
                   TraversalQUICGeneration& host, TraversalQUICGeneration& controller, std::pair<Path, Path> paths,
                   PumpFaults faults) {
        auto [hostKeys, controllerKeys] = traversalKeyPair();
        host_ = std::make_shared<Side>(host, std::move(paths.first), hostKeys, faults);
        controller_ = std::make_shared<Side>(controller, std::move(paths.second), controllerKeys, faults);
        start(host_, executors.first, controller_, executors.second);
        start(controller_, executors.second, host_, executors.first);
    }

    ~QUICBridgePump() {
        for (auto& task : tasks_) task.cancel();
        host_->path.socket->close();
        controller_->path.socket->close();
    }
    QUICBridgePump(const QUICBridgePump&) = delete;
    QUICBridgePump& operator=(const QUICBridgePump&) = delete;

    /// Packets each way that the faults dropped, for the record.
    std::size_t dropped() const { return host_->droppedCount() + controller_->droppedCount(); }

private:
    struct Side {
        Side(TraversalQUICGeneration& generation, Path path, TraversalAuthentication keys, PumpFaults faults)
            : link(generation.link), path(std::move(path)), keys(std::move(keys)), faults(faults) {}

        std::shared_ptr<TraversalQUICLink> link;
        Path path;
        TraversalAuthentication keys;
        PumpFaults faults;

        /// An inner datagram the faults hold back, and whether to corrupt it.
        struct HeldBack {
            Bytes inner;
            bool corrupt = false;
        };

        std::mutex mutex;
        std::optional<HeldBack> heldBack;
        std::size_t sent = 0;
        std::size_t dropped = 0;

        std::size_t droppedCount() {
            std::lock_guard lock(mutex);
            return dropped;
        }
        /// Hands `seal` the inner datagrams to send now for one, after the
        /// faults, each with whether to corrupt it.
        template <class Seal>
        void applyFaults(ByteView inner, Seal&& seal) {
            bool corrupt = false;
            std::optional<HeldBack> released;
            {
                std::lock_guard lock(mutex);
                std::size_t number = ++sent;
                corrupt = faults.corruptEvery != 0 && number % faults.corruptEvery == 0;
                if (faults.dropEvery != 0 && number % faults.dropEvery == 0) {
                    ++dropped;
                    return;
                }
                if (faults.reorderEvery != 0 && number % faults.reorderEvery == 0 && !heldBack) {
                    heldBack = HeldBack{Bytes(inner.begin(), inner.end()), corrupt};
                    return;
                }
                released = std::exchange(heldBack, std::nullopt);
            }
            seal(inner, corrupt);
            if (released) seal(released->inner, released->corrupt);
        }
    };

    static std::shared_ptr<TraversalDatagramSocket> pathSocket(const runtime::asio::any_io_executor& executor) {
        auto dependencies = TraversalDatagramSocket::systemDependencies();
        dependencies.executor = executor;
        return TraversalDatagramSocket::open(true, pathBufferSize, dependencies,
                                             TraversalDatagramSocket::Delivery::batches);
    }

    static std::pair<Path, Path> loopbackPaths(
        const std::pair<runtime::asio::any_io_executor, runtime::asio::any_io_executor>& executors) {
        auto host = pathSocket(executors.first);
        auto controller = pathSocket(executors.second);
        return {Path{host, {"::1", controller->port()}}, Path{controller, {"::1", host->port()}}};
    }

    void start(std::shared_ptr<Side> from, const runtime::asio::any_io_executor& fromExecutor,
               std::shared_ptr<Side> to, const runtime::asio::any_io_executor& toExecutor) {
        tasks_.push_back(runtime::spawn(makeStrand(fromExecutor), outbound(from)));
        tasks_.push_back(runtime::spawn(makeStrand(toExecutor), inbound(to)));
    }

    static runtime::asio::awaitable<void> outbound(std::shared_ptr<Side> side) {
        // Packets are sealed into buffers kept from batch to batch.
        std::vector<Bytes> sealed;
        std::vector<ByteView> packets;
        for (;;) {
            auto batch = co_await side->link->nextBatch();
            if (!batch) co_return;
            packets.clear();
            auto seal = [&](ByteView inner, bool corrupt) {
                if (packets.size() == sealed.size()) sealed.emplace_back();
                Bytes& packet = sealed[packets.size()];
                packet.assign(TraversalAuthentication::headerLength, 0);
                append(packet, inner);
                if (corrupt) packet[TraversalAuthentication::headerLength + inner.size() / 2] ^= 0x5a;
                side->keys.sealInPlace(packet, 0, directData);
                packets.push_back(packet);
            };
            for (std::size_t index = 0; index < batch->size(); ++index) {
                ByteView inner = batch->bytes(index);
                if (inner.size() > largestInner) continue;
                side->applyFaults(inner, seal);
            }
            side->path.socket->sendBatch(packets, side->path.peer);
        }
    }

    static runtime::asio::awaitable<void> inbound(std::shared_ptr<Side> side) {
        for (;;) {
            auto batch = co_await side->path.socket->nextBatch();
            if (!batch) co_return;
            for (std::size_t index = 0; index < batch->size(); ++index) {
                auto opened = side->keys.openView(batch->bytes(index), 8192);
                if (!opened || opened->type != directData || opened->payload.size() > largestInner) continue;
                side->link->deliver(opened->payload);
            }
        }
    }

    std::shared_ptr<Side> host_;
    std::shared_ptr<Side> controller_;
    std::vector<runtime::Task<void>> tasks_;
};

}  // namespace vantely::testing
