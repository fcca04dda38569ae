/*
 * Holds at most one main actor in a slot behind a mutex: install() fills it, destroying the active
 * Installation empties it, and lookups copy the actor out under the lock, then use the copy
 * unlocked.
 */
#include "Platform/Runtime/MainActor.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vantely::runtime {

namespace {

struct MainActorSlot {
    std::mutex mutex;
    std::optional<Actor> actor;
};

MainActorSlot& mainActorSlot() {
    static MainActorSlot slot;
    return slot;
}

std::optional<Actor> installedMainActor() {
    auto& slot = mainActorSlot();
    std::lock_guard lock(slot.mutex);
    return slot.actor;
}

}  // namespace

// The source turns inactive, so its destructor leaves the slot alone.
MainActor::Installation::Installation(Installation&& other) noexcept : active_(std::exchange(other.active_, false)) {}

MainActor::Installation::~Installation() {
    if (!active_) return;
    auto& slot = mainActorSlot();
    std::lock_guard lock(slot.mutex);
    slot.actor.reset();
}

MainActor::Installation MainActor::install(const asio::any_io_executor& executor) {
    auto& slot = mainActorSlot();
    std::lock_guard lock(slot.mutex);
    // Checked under the same lock as the emplace, so of two racing installs one throws.
    if (slot.actor) throw std::logic_error("a main executor is already installed");
    slot.actor.emplace(executor);
    return Installation();
}

asio::any_io_executor MainActor::executor() { return actor().executor(); }

bool MainActor::isIsolated() {
    auto actor = installedMainActor();
    // Answers false when none is installed, where actor() throws.
    return actor && actor->isIsolated();
}

Actor MainActor::actor() {
    auto actor = installedMainActor();
    if (!actor) throw std::logic_error("no main executor is installed");
    // Moves from the local copy; the slot keeps its actor.
    return *std::move(actor);
}

}  // namespace vantely::runtime
