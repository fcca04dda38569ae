/*
 * Drives one RouterSession over one DatagramChannel: decoded datagrams, timer ticks and callers'
 * requests go into the session, and its output comes back as events and outgoing datagrams. The
 * session and phase_ are worked on by the actor, and a run takes phase_ from Idle through Starting
 * and Running to Ended. The output of a session step goes through apply, which yields events,
 * sends requests and sets the timer again. A run reads the channel until it fails, is cancelled or
 * its stream finishes, then calls end and drains the channel before it returns.
 */
#include "PCPProvider/PCPRouterClient.hpp"

#include <boost/asio/post.hpp>

#include "PCPCore/CodecErrors.hpp"
#include "PortMappingCore/IPv6AddressClass.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using Event = DatagramChannel::Event;

// For the cases that carry neither an errno nor a session error.
PCPClientFailure failure(PCPClientErrorCase kind) { return PCPClientFailure(PCPClientError::of(kind)); }

/// Reads the channel's events until its stream finishes, so its socket is
/// closed when the run returns; the run's own cancellation, which may wake
/// one read, does not stop it. The caller turns Asio's throwing on
/// cancellation off around it.
asio::awaitable<void> drainUntilClosed(std::shared_ptr<DatagramChannel> channel) {
    // The channel must have been stopped before this loop: only the end of its stream leaves it,
    // and an open channel would keep it waiting. A cancelled read is simply tried again.
    for (;;) {
        try {
            auto next = channel->next();
            auto event = co_await std::move(next);
            if (!event) break;
        } catch (const runtime::TaskCancelled&) {
        }
    }
}

}  // namespace

std::shared_ptr<PCPRouterClient> PCPRouterClient::make(Environment environment, Router router,
                                                       std::optional<InternetAddress> clientAddress,
                                                       PCPConfiguration configuration, std::uint16_t serverPort,
                                                       std::unique_ptr<RandomGenerator> generator) {
    if (!generator) generator = std::make_unique<SystemRandomGenerator>();
    // The client has to be owned by a shared_ptr, since its actor calls hold it through
    // shared_from_this and its timer through weak_from_this.
    return std::shared_ptr<PCPRouterClient>(new PCPRouterClient(std::move(environment), std::move(router),
                                                                clientAddress, std::move(configuration), serverPort,
                                                                std::move(generator)));
}

// Without a client address the router's local address is used. router_ is a copy while session_
// takes the original by move, and members are initialised in the order of their declaration, so
// session_ must stay declared after router_ and clientAddress_.
PCPRouterClient::PCPRouterClient(Environment environment, Router router, std::optional<InternetAddress> clientAddress,
                                 PCPConfiguration configuration, std::uint16_t serverPort,
                                 std::unique_ptr<RandomGenerator> generator)
    : executor_(environment.executor),
      clock_(std::move(environment.clock)),
      actor_(environment.executor),
      router_(router),
      clientAddress_(clientAddress.value_or(router.localAddress)),
      serverPort_(serverPort),
      session_(std::move(router), clientAddress_, std::move(configuration)),
      generator_(std::move(generator)) {}

// Index and name must both match: eth0 at index 3 is refused for a router recorded on eth0 at
// index 4.
void PCPRouterClient::validate(const NWInterface& interface) const {
    if (interface.index != router_.interface.index || interface.name != router_.interface.name)
        throw failure(PCPClientErrorCase::interfaceMismatch);
    if (clientAddress_.family() != router_.address.family()) throw failure(PCPClientErrorCase::invalidClientAddress);
    // The family check above has already passed, so an IPv6 client address here belongs to an IPv6
    // router. It must be global; a link-local one is refused, for example.
    if (clientAddress_.family() == AddressFamily::ipv6 &&
        ipv6AddressClass(clientAddress_) != IPv6AddressClass::global)
        throw failure(PCPClientErrorCase::invalidClientAddress);
}

asio::awaitable<void> PCPRouterClient::run(NWInterface interface) {
    // Throws before the phase changes, so a client refused here is still idle and can be run with
    // the right interface.
    validate(interface);
    auto running = runPinnedTo(interface);
    co_await std::move(running);
}

asio::awaitable<void> PCPRouterClient::runPinnedTo(std::optional<NWInterface> interface) {
    auto token = co_await runtime::currentCancellation();
    std::exception_ptr failure;
    try {
        // Thrown inside the try block so that this path, too, reaches endUnstarted below.
        if (token.isCancelled()) runtime::throwTaskCancellation();
        auto running = actor_.run([self = shared_from_this(), interface = std::move(interface)] {
            return self->runOnActor(interface);
        });
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // The actor takes no work from a cancelled task, and a task cancelled
    // after handing the run over may find it never began: the client ends
    // all the same, or its events would never finish.
    if (token.isCancelled()) endUnstarted();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> PCPRouterClient::runOnActor(std::optional<NWInterface> interface) {
    // A phase other than Idle without didStart_ means the client was ended before any run, which
    // is reported as notRunning and not as alreadyRan.
    if (!std::holds_alternative<Idle>(phase_))
        throw failure(didStart_ ? PCPClientErrorCase::alreadyRan : PCPClientErrorCase::notRunning);
    didStart_ = true;
    auto token = co_await runtime::currentCancellation();
    if (token.isCancelled()) {
        // The run was taken up but its task is already cancelled: ending here finishes the event
        // stream without opening a socket.
        end();
        runtime::throwTaskCancellation();
    }
    auto channel = DatagramChannel::make(executor_, clientAddress_, router_.address, serverPort_, interface);
    // Set before start(), because consume accepts a ready event only in Starting and end() finds
    // the channel to stop through the phase.
    phase_ = Starting{channel};
    channel->start();
    std::optional<PCPClientError> error;
    std::exception_ptr interrupted;
    {
        // Cancelling stops the channel, which may be done from any thread. Its stream then
        // finishes, and consume returns without an error even if its read was not interrupted.
        auto registration = token.onCancel([channel] { channel->stop(); });
        try {
            auto consuming = consume(channel);
            error = co_await std::move(consuming);
        } catch (...) {
            interrupted = std::current_exception();
        }
    }
    // Comes before the draining, since it stops the channel and so lets the stream finish on every
    // path, after an error as well.
    end();
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    // With throwing on, a cancelled run would leave at the first co_await of the drain and could
    // return while the socket is still open.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto draining = drainUntilClosed(channel);
    co_await std::move(draining);
    co_await asio::this_coro::throw_if_cancelled(throwing);
    // Cancellation outranks an exception from consume, and that outranks a channel error. With
    // none of them the run returns normally.
    if (token.isCancelled()) runtime::throwTaskCancellation();
    if (interrupted) std::rethrow_exception(interrupted);
    if (error) throw PCPClientFailure(*error);
}

asio::awaitable<std::optional<PCPClientError>> PCPRouterClient::consume(std::shared_ptr<DatagramChannel> channel) {
    for (;;) {
        auto next = channel->next();
        std::optional<Event> event = co_await std::move(next);
        // The cancelled event matches no branch below, so the loop reads once more and ends here
        // without an error.
        if (!event) co_return std::nullopt;
        if (auto* datagram = std::get_if<Event::Datagram>(&event->value)) {
            handle(*datagram);
        } else if (std::holds_alternative<Event::Ready>(event->value)) {
            // A repeated ready does not start the session again.
            if (!std::holds_alternative<Starting>(phase_)) continue;
            // The phase changes before the session starts, because apply sends requests only while
            // Running and would drop the first ones otherwise.
            phase_ = Running{channel};
            apply(session_.start(clock_.now(), *generator_));
        } else if (auto* waiting = std::get_if<Event::Waiting>(&event->value)) {
            // The run ends here instead of waiting for a path: ENETUNREACH, for example, becomes
            // pathUnavailable(ENETUNREACH).
            co_return PCPClientError{PCPClientErrorCase::pathUnavailable, waiting->code, std::nullopt};
        } else if (auto* failed = std::get_if<Event::Failed>(&event->value)) {
            co_return PCPClientError{PCPClientErrorCase::socketFailed, failed->code, std::nullopt};
        } else if (std::holds_alternative<Event::LocalNetworkDenied>(event->value)) {
            co_return PCPClientError::of(PCPClientErrorCase::localNetworkDenied);
        }
    }
}

void PCPRouterClient::handle(const Event::Datagram& datagram) {
    // Declared outside the try block so that the handler covers the decoding alone and not what
    // the session does with the response.
    std::optional<RouterResponse> response;
    try {
        response = RouterResponse::decode(datagram.bytes);
    } catch (const RouterResponseFailure&) {
        // Not an answer the client can use: dropped without a trace.
        return;
    }
    apply(session_.receive(*response, clock_.now(), *generator_));
}

asio::awaitable<std::optional<PCPRouterClient::Endpoint>> PCPRouterClient::localEndpoint() {
    return actor_.run([self = shared_from_this()]() -> asio::awaitable<std::optional<Endpoint>> {
        // Empty while Starting as well, even if the socket is already bound.
        if (auto* running = std::get_if<Running>(&self->phase_)) co_return running->channel->localEndpoint();
        co_return std::nullopt;
    });
}

// Idle and Starting pass, so a session step is accepted before the socket is ready. With the flag
// false, a pending shutdown does not refuse the step either.
void PCPRouterClient::refuseUnlessRunning(bool refusedWhileShuttingDown) const {
    if (std::holds_alternative<Ended>(phase_) || (refusedWhileShuttingDown && shutdown_.pending))
        throw failure(PCPClientErrorCase::notRunning);
}

template <class Step>
asio::awaitable<void> PCPRouterClient::step(bool refusedWhileShuttingDown, Step stepOfSession) {
    return actor_.run([self = shared_from_this(), refusedWhileShuttingDown,
                       stepOfSession = std::move(stepOfSession)]() -> asio::awaitable<void> {
        // Checked on the actor in the same uninterrupted turn as the step, so the phase cannot
        // change between the two.
        self->refuseUnlessRunning(refusedWhileShuttingDown);
        SessionOutput output;
        try {
            output = stepOfSession(self->session_, self->clock_.now(), *self->generator_);
        } catch (const SessionFailure& refused) {
            // A refused step throws before apply, so it yields no events and sends nothing. A
            // duplicate mapping, for example, reaches the caller as session(duplicateMapping(3)).
            throw PCPClientFailure(PCPClientError{PCPClientErrorCase::session, std::nullopt, refused.error()});
        }
        self->apply(std::move(output));
        co_return;
    });
}

asio::awaitable<void> PCPRouterClient::add(DesiredMapping desired) {
    return step(true, [desired](RouterSession& session, auto now, RandomGenerator& random) {
        return session.add(desired, now, random);
    });
}

asio::awaitable<void> PCPRouterClient::removeLeftover(DesiredMapping desired) {
    return step(true, [desired](RouterSession& session, auto now, RandomGenerator& random) {
        return session.removeLeftover(desired, now, random);
    });
}

asio::awaitable<void> PCPRouterClient::release(MappingID id) {
    // Passes false, unlike the other steps, so that a mapping can still be released during a
    // shutdown.
    return step(false, [id](RouterSession& session, auto now, RandomGenerator& random) {
        return session.release(id, now, random);
    });
}

asio::awaitable<void> PCPRouterClient::reprobe() {
    return step(true, [](RouterSession& session, auto now, RandomGenerator& random) {
        return session.reprobe(now, random);
    });
}

// This query and the two after it skip refuseUnlessRunning, so they answer from the session in any
// phase, after the end too.
asio::awaitable<std::optional<MappingStatus>> PCPRouterClient::status(MappingID id) {
    return actor_.run([self = shared_from_this(), id]() -> asio::awaitable<std::optional<MappingStatus>> {
        co_return self->session_.status(id);
    });
}

asio::awaitable<bool> PCPRouterClient::routerMayHoldMapping(MappingID id) {
    return actor_.run([self = shared_from_this(), id]() -> asio::awaitable<bool> {
        co_return self->session_.routerMayHoldMapping(id);
    });
}

asio::awaitable<ServerState> PCPRouterClient::serverState() {
    return actor_.run([self = shared_from_this()]() -> asio::awaitable<ServerState> {
        co_return self->session_.serverState();
    });
}

void PCPRouterClient::apply(SessionOutput output) {
    for (const SessionEvent& event : output.events) {
        // Yielded before it is recorded, so the event is in the stream by the time the last
        // deletion wakes the shutdown waiter.
        events_.yield(event);
        record(event);
    }
    // Outside Running there is no ready channel, and the requests in this output are dropped, not
    // queued.
    if (auto* running = std::get_if<Running>(&phase_)) {
        for (const Outgoing& request : output.outgoing) {
            Bytes datagram(request.message.encodedLength(), 0);
            request.message.encode(datagram);
            running->channel->send(std::move(datagram));
        }
    }
    // Done after every step, even one without output, because any step may move the session's next
    // deadline.
    scheduleTimer();
}

void PCPRouterClient::record(const SessionEvent& event) {
    const auto* mapping = std::get_if<SessionEvent::Mapping>(&event.value);
    if (!mapping || !shutdown_.pending) return;
    const auto* deleted = std::get_if<MappingEvent::Deleted>(&mapping->event.value);
    // Counts each awaited mapping once. With 3 and 5 pending, deleting 3 leaves 5; a second
    // deletion of 3 erases nothing and returns here; deleting 5 empties the set and wakes the
    // waiter. The emptied set stays in place, so steps refused during a shutdown remain refused.
    if (!deleted || shutdown_.pending->erase(mapping->id) == 0) return;
    shutdown_.outcomes.insert_or_assign(mapping->id, deleted->outcome);
    if (shutdown_.pending->empty()) resumeShutdownWaiter();
}

void PCPRouterClient::scheduleTimer() {
    // The old timer goes first, so that at most one is armed, and none is left when the client is
    // not running or the session has no deadline.
    timer_.cancel();
    timer_ = {};
    if (!std::holds_alternative<Running>(phase_)) return;
    auto deadline = session_.nextDeadline();
    if (!deadline) return;
    // Holds the client weakly; the tick is posted to the actor, so cancelling
    // this task once its sleep has ended no longer stops the tick.
    timer_ = runtime::spawn(executor_, [weak = weak_from_this(), clock = clock_,
                                        deadline = *deadline]() -> asio::awaitable<void> {
        // The remaining time is worked out when the task runs, not when it is spawned: with a
        // deadline 3 s ahead and a start 1 s late, it sleeps 2 s.
        auto sleeping = clock.sleep(deadline - clock.now());
        co_await std::move(sleeping);
        auto self = weak.lock();
        if (!self) co_return;
        asio::post(self->actor_.executor(), [weak] {
            if (auto client = weak.lock()) client->tick();
        });
    });
}

void PCPRouterClient::tick() {
    // A tick already posted can arrive after the end or after the timer was replaced. The first
    // case stops here; in the second the session is given the current time, not the old deadline.
    if (!std::holds_alternative<Running>(phase_)) return;
    apply(session_.tick(clock_.now(), *generator_));
}

void PCPRouterClient::resumeShutdownWaiter() {
    // The waiter is taken out before it is resumed, so record and end can both come here and it is
    // still resumed only once.
    if (auto waiter = std::exchange(shutdown_.waiter, std::nullopt)) waiter->resume();
}

// Null in Idle and Ended, when there is nothing to stop.
std::shared_ptr<DatagramChannel> PCPRouterClient::channel() const {
    if (const auto* starting = std::get_if<Starting>(&phase_)) return starting->channel;
    if (const auto* running = std::get_if<Running>(&phase_)) return running->channel;
    return nullptr;
}

void PCPRouterClient::endUnstarted() {
    asio::post(actor_.executor(), [self = shared_from_this()] {
        // Posted behind whatever the actor already has queued, so a run may have begun by now;
        // such a run does its own ending.
        if (!std::holds_alternative<Idle>(self->phase_)) return;
        // Makes a later run fail with alreadyRan.
        self->didStart_ = true;
        self->end();
    });
}

void PCPRouterClient::end() {
    // Must come before the phase changes, because the channel is reached only through Starting or
    // Running.
    if (auto open = channel()) open->stop();
    phase_ = Ended{};
    timer_.cancel();
    timer_ = {};
    // Wakes the waiter even if deletions are still outstanding, since an ended client no longer
    // sends requests and the waiter could otherwise wait forever.
    resumeShutdownWaiter();
    events_.finish();
}

}  // namespace vantely
