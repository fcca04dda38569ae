/*
 * Builds the service core, moves its public calls onto the actor and ends its tasks. Each call's
 * closure holds a shared_ptr to the core, so the destructor cannot run while such a closure
 * exists. Commands, disconnections and the shutdown then queue for the busy flag, while a snapshot
 * does not. The demanded listeners are worked out afresh from the connections on each call.
 */
#include "VantelyLinkMapping/MappingServiceCore.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "Platform/Runtime/PastCancellation.hpp"

namespace vantely {

std::shared_ptr<MappingServiceCore> MappingServiceCore::make(const runtime::asio::any_io_executor& executor,
                                                             Settings settings) {
    // The constructor is private, which rules out std::make_shared, and shared_from_this below
    // needs a shared_ptr owner.
    return std::shared_ptr<MappingServiceCore>(new MappingServiceCore(executor, std::move(settings)));
}

// idleSince_ reads clock_, not the moved-from settings.clock; this relies on clock_ being declared
// before it in the class.
MappingServiceCore::MappingServiceCore(const runtime::asio::any_io_executor& executor, Settings settings)
    : actor_(executor),
      executor_(executor),
      instance_(UUID::random()),
      clock_(std::move(settings.clock)),
      idleRecheck_(settings.idleRecheck),
      idleFollowLimit_(settings.idleFollowLimit),
      publish_(std::move(settings.publish)),
      activity_(std::move(settings.activity)),
      open_(std::move(settings.open)),
      role_(settings.role),
      // Without any demand ever declared, the idle limit counts from creation.
      idleSince_(clock_.now()) {}

MappingServiceCore::~MappingServiceCore() {
    // These calls only ask the tasks to end; waiting for them is the work of shutdown.
    observer_.cancel();
    follower_.cancel();
    idleWatch_.cancel();
    flush_.cancel();
}

runtime::asio::awaitable<MappingReply> MappingServiceCore::handle(MappingCommand command, UUID connection) {
    return actor_.run([self = shared_from_this(), command = std::move(command), connection]() {
        return self->handleOnActor(command, connection);
    });
}

runtime::asio::awaitable<void> MappingServiceCore::disconnected(UUID connection) {
    return actor_.run([self = shared_from_this(), connection]() { return self->disconnectedOnActor(connection); });
}

runtime::asio::awaitable<MappingStateSnapshot> MappingServiceCore::snapshot() {
    return actor_.run([self = shared_from_this()]() -> runtime::asio::awaitable<MappingStateSnapshot> {
        // Without the busy flag, the answer can fall between two steps of a command.
        co_return self->currentSnapshot();
    });
}

runtime::asio::awaitable<void> MappingServiceCore::shutdown() {
    return actor_.run([self = shared_from_this()]() { return self->shutdownOnActor(); });
}

runtime::asio::awaitable<void> MappingServiceCore::shutdownOnActor() {
    auto acquiring = busy_.acquire();
    // Kept until the coroutine returns, so later commands wait until the tasks and the engine have
    // ended.
    const auto held = co_await std::move(acquiring);
    // The tasks hold the engine, and the engine's own tasks hold it: both
    // must end for the process to leave nothing behind.
    for (auto* task : {&observer_, &follower_, &idleWatch_, &flush_}) {
        // Emptied before the await, so actor work running meanwhile finds no task in the member.
        auto ending = std::exchange(*task, {});
        if (!ending) continue;
        ending.cancel();
        auto joining = runtime::joinPastCancellation(ending);
        co_await std::move(joining);
    }
    if (engine_) {
        auto stopping = engine_->stop();
        co_await std::move(stopping);
    }
}

std::vector<Listener> MappingServiceCore::activeDemands() const {
    std::vector<std::pair<std::string, const Connection*>> ordered;
    ordered.reserve(connections_.size());
    for (const auto& [id, connection] : connections_) ordered.emplace_back(id.uppercaseText(), &connection);
    // The map has no fixed order. Sorting by UUID text makes the result repeatable: if the first
    // connection declares X, Y and the second Y, Z, the list is X, Y, Z.
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    std::vector<Listener> listeners;
    std::unordered_set<Listener> seen;
    for (const auto& [text, connection] : ordered)
        for (const auto& wanted : connection->declared) {
            auto listener = Listener::of(wanted);
            if (seen.insert(listener).second) listeners.push_back(listener);
        }
    return listeners;
}

}  // namespace vantely
