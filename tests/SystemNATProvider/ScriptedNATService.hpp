#pragma once

// A system NAT mapping service played by the test: it records each start,
// refuses starts when told to, and hands the test's replies to the started
// request's delivery on that request's strand, as the daemon would.

#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "SystemNATProvider/NATPortMappingService.hpp"
#include "SystemNATProvider/SystemNATFailure.hpp"

namespace vantely::testing {

class ScriptedNATRequest final : public RunningNATRequest {
public:
    void cancel() override {
        std::lock_guard lock(mutex_);
        ++cancelCalls_;
    }
    int cancelCalls() const {
        std::lock_guard lock(mutex_);
        return cancelCalls_;
    }

private:
    mutable std::mutex mutex_;
    int cancelCalls_ = 0;
};

class ScriptedNATService final : public NATPortMappingService {
public:
    struct Start {
        SystemNATRequest request;
        Strand strand;
        Deliver deliver;
        bool onStrand = false;
        /// Absent when the start was refused.
        std::shared_ptr<ScriptedNATRequest> running;
    };

    /// Every later start fails with `failure` (none: starts succeed again).
    void refuseStarts(std::optional<SystemNATFailure> failure) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(failure);
    }

    std::size_t startCount() const {
        std::lock_guard lock(mutex_);
        return starts_.size();
    }
    Start start(std::size_t index) const {
        std::lock_guard lock(mutex_);
        return starts_.at(index);
    }
    Start lastStart() const {
        std::lock_guard lock(mutex_);
        return starts_.back();
    }

    /// Hands `reply` to the last start's delivery on its strand, whether or
    /// not that request was cancelled meanwhile (a reply already on its way),
    /// and returns once it was handed over.
    void deliver(NATPortMappingReply reply) const { deliverTo(lastStart(), reply); }

    static void deliverTo(const Start& start, NATPortMappingReply reply) {
        std::promise<void> delivered;
        auto done = delivered.get_future();
        runtime::asio::post(start.strand, [&] {
            start.deliver(reply);
            delivered.set_value();
        });
        done.wait();
    }

    std::shared_ptr<RunningNATRequest> start(const SystemNATRequest& request, const Strand& strand,
                                             Deliver deliver) override {
        std::lock_guard lock(mutex_);
        Start start{request, strand, std::move(deliver), strand.running_in_this_thread(), nullptr};
        if (refusal_) {
            starts_.push_back(std::move(start));
            throw SystemNATError(*refusal_);
        }
        start.running = std::make_shared<ScriptedNATRequest>();
        starts_.push_back(start);
        return start.running;
    }

private:
    mutable std::mutex mutex_;
    std::optional<SystemNATFailure> refusal_;
    std::vector<Start> starts_;
};

/// A reply of the daemon: error 0 unless given, tcp, local port 40000.
inline NATPortMappingReply natReply(InternetAddress address, std::uint16_t externalPort, std::uint32_t lifetime,
                                    std::int32_t errorCode = 0, std::uint32_t bits = NATPortMappingReply::tcpBit,
                                    std::uint16_t internalPort = 40000) {
    return NATPortMappingReply{errorCode, address, bits, internalPort, externalPort, lifetime};
}

}  // namespace vantely::testing
