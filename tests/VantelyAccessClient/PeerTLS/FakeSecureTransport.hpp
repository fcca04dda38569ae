#pragma once

// A secure transport the test drives by hand: it reports the states, paths
// and receive and send completions the test asks for, on its own strand as a
// real transport does, and records what the connection asked of it. Each
// report returns once its handler has run.

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Net/SecureTransport.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::testing {

/// A satisfied path over a wired interface to `host`.
inline net::TransportPath wiredPathTo(std::string host, std::uint16_t port = 4000) {
    net::TransportPath path;
    path.path.satisfied = true;
    path.path.interfaces = {{"eth0", net::InterfaceKind::wired}};
    path.remote = net::HostPortEndpoint{std::move(host), port};
    path.local = net::HostPortEndpoint{"198.51.100.1", 50000};
    return path;
}

/// A path that counts as local on any machine: over the loopback link,
/// taken for a wired one, to `host` inside 127.0.0.0/8.
inline net::TransportPath loopbackLANPathTo(std::string host, std::uint16_t port = 4000) {
    net::TransportPath path = wiredPathTo(std::move(host), port);
    path.path.interfaces = {{"lo", net::InterfaceKind::wired}};
    return path;
}

/// What a handshake settled: TLS 1.3 and `protocol`.
inline net::SecurityMetadata settled(std::optional<std::string> protocol, std::uint16_t version = 0x0304) {
    return net::SecurityMetadata{version, std::move(protocol), {}};
}

class FakeSecureTransport : public net::SecureTransport, public std::enable_shared_from_this<FakeSecureTransport> {
public:
    explicit FakeSecureTransport(const runtime::asio::any_io_executor& executor,
                                 net::TransportPath path = wiredPathTo("198.51.100.7"))
        : strand_(runtime::asio::make_strand(executor)), path_(std::move(path)) {}

    // The transport's side.

    void start(Handlers handlers) override {
        std::lock_guard lock(mutex_);
        handlers_ = std::move(handlers);
        ++starts_;
    }
    void cancel() override {
        ReceiveCompletion receive;
        SendCompletion send;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            cancelled_ = true;
            receive = std::exchange(receive_, nullptr);
            send = std::exchange(send_, nullptr);
        }
        auto aborted = boost::system::error_code(runtime::asio::error::operation_aborted);
        runtime::asio::post(strand_, [self = shared_from_this(), receive, send, aborted] {
            if (receive) receive(std::nullopt, false, aborted);
            if (send) send(aborted);
            auto handlers = self->currentHandlers();
            if (handlers.state) handlers.state(net::TransportState::cancelled, {});
        });
    }
    std::optional<net::TransportPath> currentPath() const override {
        std::lock_guard lock(mutex_);
        return path_;
    }
    std::optional<net::SecurityMetadata> security() const override {
        std::lock_guard lock(mutex_);
        return security_;
    }
    std::optional<Bytes> exportKeyingMaterial(std::string_view label, ByteView context,
                                              std::size_t length) const override {
        std::lock_guard lock(mutex_);
        if (!security_ || !exporterAnswers_) return std::nullopt;
        // Stands in for the exporter: a value that depends on label, context and length.
        Bytes secret(exporterLength_.value_or(length), static_cast<std::uint8_t>(label.size() + context.size()));
        return secret;
    }
    void receive(std::size_t maximumLength, ReceiveCompletion completion) override {
        std::lock_guard lock(mutex_);
        receiveMaximum_ = maximumLength;
        receive_ = std::move(completion);
    }
    void send(Bytes bytes, SendCompletion completion) override {
        std::lock_guard lock(mutex_);
        sent_.push_back(std::move(bytes));
        send_ = std::move(completion);
    }
    std::optional<net::TransportBufferCounters> bufferCounters() const override {
        std::lock_guard lock(mutex_);
        ++counterReads_;
        return counters_;
    }

    // The test's side: reports, each delivered on the strand and awaited.

    void report(net::TransportState state, boost::system::error_code error = {}) {
        onStrand([&] {
            auto handlers = currentHandlers();
            if (handlers.state) handlers.state(state, error);
        });
    }
    /// The handshake settled `security`; then the ready state.
    void becomeReady(net::SecurityMetadata security = settled("vantely-link-user/1")) {
        {
            std::lock_guard lock(mutex_);
            security_ = std::move(security);
        }
        report(net::TransportState::ready);
    }
    /// A new current path, reported to the path handler.
    void movePath(std::optional<net::TransportPath> path) {
        {
            std::lock_guard lock(mutex_);
            path_ = path;
        }
        if (path)
            onStrand([&] {
                auto handlers = currentHandlers();
                if (handlers.path) handlers.path(*path);
            });
    }
    /// Completes the waiting receive.
    void completeReceive(std::optional<Bytes> bytes, bool complete = false, boost::system::error_code error = {}) {
        ReceiveCompletion completion;
        {
            std::lock_guard lock(mutex_);
            completion = std::exchange(receive_, nullptr);
        }
        if (completion) onStrand([&] { completion(std::move(bytes), complete, error); });
    }
    /// Completes the waiting send.
    void completeSend(boost::system::error_code error = {}) {
        SendCompletion completion;
        {
            std::lock_guard lock(mutex_);
            completion = std::exchange(send_, nullptr);
        }
        if (completion) onStrand([&] { completion(error); });
    }

    void setSecurity(std::optional<net::SecurityMetadata> security) {
        std::lock_guard lock(mutex_);
        security_ = std::move(security);
    }
    void setCounters(std::optional<net::TransportBufferCounters> counters) {
        std::lock_guard lock(mutex_);
        counters_ = counters;
    }
    /// The exporter answers nothing, or secrets of another length.
    void setExporter(bool answers, std::optional<std::size_t> length = std::nullopt) {
        std::lock_guard lock(mutex_);
        exporterAnswers_ = answers;
        exporterLength_ = length;
    }

    int starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    bool isCancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    bool receiving() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(receive_);
    }
    bool sending() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(send_);
    }
    std::size_t receiveMaximum() const {
        std::lock_guard lock(mutex_);
        return receiveMaximum_;
    }
    std::vector<Bytes> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    int counterReads() const {
        std::lock_guard lock(mutex_);
        return counterReads_;
    }

private:
    Handlers currentHandlers() const {
        std::lock_guard lock(mutex_);
        return handlers_;
    }
    template <class Work>
    void onStrand(Work work) {
        runtime::testing::runOn(strand_, std::move(work));
    }

    runtime::asio::strand<runtime::asio::any_io_executor> strand_;
    mutable std::mutex mutex_;
    Handlers handlers_;
    int starts_ = 0;
    bool cancelled_ = false;
    std::optional<net::TransportPath> path_;
    std::optional<net::SecurityMetadata> security_;
    std::optional<net::TransportBufferCounters> counters_;
    bool exporterAnswers_ = true;
    std::optional<std::size_t> exporterLength_;
    ReceiveCompletion receive_;
    SendCompletion send_;
    std::size_t receiveMaximum_ = 0;
    std::vector<Bytes> sent_;
    mutable int counterReads_ = 0;
};

}  // namespace vantely::testing
