/*
 * Accepts TCP connections one at a time and hands each to the owner as an unstarted TLS transport.
 * The owner holds a ListenerHandle, whose calls go to a ListenerCore; start and cancel are posted
 * to the core's strand, where the mutable state lives without locks. From there each accept
 * completion leads to the next accept, to a timed pause before it, or to the end of the listener.
 * The port is bound during creation, but the service must be set before start, which advertises it
 * and reports ready before the first accept.
 */
#include "Platform/Net/TransportListener.hpp"

#include <atomic>
#include <boost/asio/ip/v6_only.hpp>

#include "Platform/Net/AcceptFailure.hpp"
#include "Platform/Net/DNSSD/ServiceDiscovery.hpp"
#include "Platform/Net/SocketEndpoint.hpp"
#include "Platform/Net/TLSTransport.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCore.hpp"

namespace vantely::net {
namespace {

namespace asio = runtime::asio;
using asio::ip::tcp;
using boost::system::error_code;

/// Every address, IPv4 peers included (dual stack), or 127.0.0.1 only.
void bindAndListen(tcp::acceptor& acceptor, std::uint16_t port, bool loopbackOnly) {
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    if (!loopbackOnly) {
        // A system without IPv6 refuses this open; the error is kept as a value so that the IPv4
        // wildcard address can be used instead.
        error_code noIPv6;
        acceptor.open(tcp::v6(), noIPv6);
        if (!noIPv6) {
            // Must come before bind: the option decides whether the port also covers IPv4.
            acceptor.set_option(asio::ip::v6_only(false));
            endpoint = tcp::endpoint(asio::ip::address_v6::any(), port);
        } else {
            endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
        }
    }
    // Still closed here in two cases: loopbackOnly, and a failed IPv6 open.
    if (!acceptor.is_open()) acceptor.open(endpoint.protocol());
    // Lets a restarted listener take its port back from connections in
    // TIME_WAIT; a port another socket listens on stays refused (Linux).
    // Listening at once makes the port ours before create() returns.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
}

/// The listening socket and what it accepts. Everything but creation,
/// setService() and port() runs on `strand_`.
class ListenerCore : public std::enable_shared_from_this<ListenerCore> {
public:
    ListenerCore(const asio::any_io_executor& executor, std::shared_ptr<const TLSParameters> parameters,
                 std::uint16_t port, bool loopbackOnly, runtime::Clock clock)
        : executor_(executor), strand_(runtime::detail::newStrand(executor)), parameters_(std::move(parameters)),
          clock_(std::move(clock)), acceptor_(strand_) {
        bindAndListen(acceptor_, port, loopbackOnly);
        // Read back from the socket because a requested port of 0 is replaced by one the kernel
        // picks.
        port_ = acceptor_.local_endpoint().port();
    }

    void setService(std::optional<ServiceEndpoint> service) { service_ = std::move(service); }

    void start(TransportListener::Handlers handlers) {
        asio::post(strand_, [self = shared_from_this(), handlers = std::move(handlers)]() mutable {
            self->startOnStrand(std::move(handlers));
        });
    }

    void cancel() {
        // Callers may be on different threads; the atomic exchange lets just the first one post
        // the end.
        if (cancelRequested_.exchange(true)) return;
        asio::post(strand_, [self = shared_from_this()] { self->end(ListenerState::cancelled, {}); });
    }

    std::uint16_t port() const { return port_; }

private:
    void startOnStrand(TransportListener::Handlers handlers) {
        if (started_) return;
        started_ = true;
        handlers_ = std::move(handlers);
        // Cancelled before it started: end() had no handlers to tell then, so the report is made
        // here and nothing is advertised or accepted.
        if (ended_) {
            report(ListenerState::cancelled, {});
            return;
        }
        if (service_) registration_ = dnssd::publish(strand_, *service_, port_);
        report(ListenerState::ready, {});
        acceptNext();
    }

    void acceptNext() {
        // Each accepted socket gets a strand of its own, so connections do not queue behind the
        // listener or one another. The captured self keeps the core alive while an accept is
        // pending.
        acceptor_.async_accept(runtime::detail::newStrand(executor_),
                               [self = shared_from_this()](const error_code& error, tcp::socket socket) {
                                   self->accepted(error, std::move(socket));
                               });
    }

    void accepted(const error_code& error, tcp::socket socket) {
        // Closing the acceptor completes the pending accept with an error; this check comes first
        // so that it is not taken for a listener failure. A connection accepted just before the
        // end is dropped with its socket.
        if (ended_) return;
        if (error) {
            switch (classifyAcceptFailure(error)) {
                case AcceptFailure::peerGaveUp: return acceptNext();
                case AcceptFailure::momentary: return pauseThenAcceptNext();
                case AcceptFailure::listenerUnusable: return end(ListenerState::failed, error);
            }
        }
        // A success ends the run of failures, so the next pause starts from the shortest again.
        pauses_.reset();
        error_code gone;
        // Read before the socket is moved into the transport. It fails when the peer has already
        // gone, and that connection is then dropped without a report.
        auto remote = socket.remote_endpoint(gone);
        if (!gone && handlers_.newConnection)
            handlers_.newConnection(TLSTransport::accepted(std::move(socket), parameters_), hostPortEndpoint(remote));
        acceptNext();
    }

    void pauseThenAcceptNext() {
        pausing_ = runtime::spawn(strand_, acceptAfter(shared_from_this(), pauses_.next()));
    }

    /// Runs on the strand, as a task of its own so that end() can cut the pause short.
    static asio::awaitable<void> acceptAfter(std::shared_ptr<ListenerCore> self, runtime::Clock::duration pause) {
        co_await self->clock_.sleep(pause);
        // end() may have run on the strand during the sleep, and accepting must not resume on a
        // closed acceptor.
        if (!self->ended_) self->acceptNext();
    }

    /// Stops accepting and withdraws the advertisement; reports `state` once started.
    void end(ListenerState state, const error_code& error) {
        // Only the first end counts: after a failure, the cancel from the handle's destructor
        // stops here, so the owner sees failed and no later cancelled.
        if (ended_) return;
        ended_ = true;
        pausing_.cancel();
        error_code ignored;
        acceptor_.close(ignored);
        if (registration_) registration_->withdraw();
        registration_.reset();
        // Reported last, so a handler finds the socket closed and the advertisement withdrawn.
        // Before start there are no handlers, and startOnStrand reports instead.
        if (started_) report(state, error);
    }

    void report(ListenerState state, const error_code& error) {
        if (handlers_.state) handlers_.state(state, error);
    }

    asio::any_io_executor executor_;
    // Declared before acceptor_, which is constructed on it; members initialise in declaration
    // order.
    asio::any_io_executor strand_;
    std::shared_ptr<const TLSParameters> parameters_;
    runtime::Clock clock_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    /// Set before start() only; start() reaches the strand through a post.
    std::optional<ServiceEndpoint> service_;
    // Kept apart from ended_, which only the strand may touch.
    std::atomic<bool> cancelRequested_{false};

    // Strand only.
    TransportListener::Handlers handlers_;
    bool started_ = false;
    bool ended_ = false;
    std::shared_ptr<dnssd::ServiceRegistration> registration_;
    AcceptPauses pauses_;
    /// The pause after a failed accept, while there is one.
    runtime::Task<void> pausing_;
};

/// What the owner holds: letting go of it stops the listener.
class ListenerHandle final : public TransportListener {
public:
    explicit ListenerHandle(std::shared_ptr<ListenerCore> core) : core_(std::move(core)) {}
    // The posted end holds the core, so the cancelled report can arrive after this handle is gone;
    // handlers must not depend on the handle.
    ~ListenerHandle() override { core_->cancel(); }
    ListenerHandle(const ListenerHandle&) = delete;
    ListenerHandle& operator=(const ListenerHandle&) = delete;

    void setService(std::optional<ServiceEndpoint> service) override { core_->setService(std::move(service)); }
    void start(Handlers handlers) override { core_->start(std::move(handlers)); }
    void cancel() override { core_->cancel(); }
    std::uint16_t port() const override { return core_->port(); }

private:
    std::shared_ptr<ListenerCore> core_;
};

}  // namespace

// The owner gets a separate handle because a pending accept holds a reference to the core, whose
// own count would therefore not reach zero when the owner lets go. A bind error leaves as an
// exception before any handle exists.
std::shared_ptr<TransportListener> TransportListener::create(const runtime::asio::any_io_executor& executor,
                                                             std::shared_ptr<const TLSParameters> parameters,
                                                             std::uint16_t port, bool loopbackOnly,
                                                             runtime::Clock clock) {
    auto core = std::make_shared<ListenerCore>(executor, std::move(parameters), port, loopbackOnly, std::move(clock));
    return std::make_shared<ListenerHandle>(std::move(core));
}

}  // namespace vantely::net
