/*
 * Carries out hellos, declarations and disconnections, one at a time under the busy flag. A hello
 * sets the role and policy and opens the engine if there is none; a declaration compares the new
 * demand list with the old one and trades demands with the engine to match. Refusals travel as
 * MappingServiceFailure exceptions up to handleOnActor, which turns them into failure replies.
 * Declarations and disconnections that change something end in demandsChanged.
 */
#include <optional>
#include <unordered_set>
#include <utility>
#include <variant>

#include "PortMappingEngine/JournalError.hpp"
#include "VantelyLinkMapping/MappingServiceCore.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceError.hpp"

namespace vantely {

namespace core_commands {

MappingReply failureReply(MappingServiceError error) { return MappingReply{MappingReply::Failure{error}}; }

[[noreturn]] void refuse(MappingServiceError error) { throw MappingServiceFailure(error); }

/// The condition a journal that failed to open leaves the service in; the
/// refusal of the hello has the same name.
MappingStateSnapshot::Service conditionAfter(JournalError::Kind failure) {
    using Service = MappingStateSnapshot::Service;
    // Without a default label, compilers can warn when a new kind is not listed; such a kind would
    // end as journalCorrupt.
    switch (failure) {
    case JournalError::Kind::locked: return Service::journalBusy;
    case JournalError::Kind::unreadable:
    case JournalError::Kind::writeFailed: return Service::journalUnavailable;
    case JournalError::Kind::corrupt:
    case JournalError::Kind::unsupportedVersion:
    case JournalError::Kind::duplicateOperation:
    case JournalError::Kind::unknownOperation: break;
    }
    return Service::journalCorrupt;
}

/// The refusal named by a journal's condition; plain unavailability when no
/// journal failed.
MappingServiceError refusalFor(MappingStateSnapshot::Service condition) {
    using Service = MappingStateSnapshot::Service;
    switch (condition) {
    case Service::journalBusy: return MappingServiceError::journalBusy;
    case Service::journalCorrupt: return MappingServiceError::journalCorrupt;
    case Service::journalUnavailable: return MappingServiceError::journalUnavailable;
    case Service::idle:
    case Service::following: break;
    }
    return MappingServiceError::unavailable;
}

// The id is left out, so specs that differ only in their id give equal intents and share one
// mapping in the engine.
MappingIntent intentOf(const MappingDemandSpec& wanted) {
    return MappingIntent{wanted.transport == MappingTransport::tcp ? TransportProtocol::tcp : TransportProtocol::udp,
                         wanted.port, wanted.family == MappingFamily::ipv4 ? AddressFamily::ipv4 : AddressFamily::ipv6,
                         std::nullopt};
}

}  // namespace core_commands

runtime::asio::awaitable<MappingReply> MappingServiceCore::handleOnActor(MappingCommand command, UUID connection) {
    auto acquiring = busy_.acquire();
    const auto held = co_await std::move(acquiring);
    // Checked only once the flag is held: the disconnection may have run while this command
    // waited, and a late hello would otherwise register the ended connection again.
    if (departed_.contains(connection)) co_return core_commands::failureReply(MappingServiceError::notIntroduced);
    std::optional<MappingServiceError> refusal;
    try {
        const auto checked = command.validated();
        if (const auto* introduction = std::get_if<MappingCommand::Hello>(&checked.value)) {
            auto introducing = hello(*introduction, connection);
            co_await std::move(introducing);
        } else if (const auto* declaration = std::get_if<MappingCommand::Declare>(&checked.value)) {
            auto declaring = declare(*declaration, connection);
            co_await std::move(declaring);
        } else if (!connections_.contains(connection)) {
            // Hello needs no earlier introduction and declare checks for one itself, so this
            // covers the remaining commands.
            refusal = MappingServiceError::notIntroduced;
        }
    } catch (const MappingServiceFailure& failure) {
        refusal = failure.code();
    }
    if (refusal) co_return core_commands::failureReply(*refusal);
    // Read directly from the core, so the client sees the effect of its command without waiting
    // for the scheduled publication.
    co_return MappingReply{MappingReply::State{currentSnapshot()}};
}

runtime::asio::awaitable<void> MappingServiceCore::hello(const MappingCommand::Hello& introduction, UUID connection) {
    // Both checks come before the first assignment, so a hello refused by them changes nothing.
    if (introduction.version != MappingServiceConfiguration::version)
        core_commands::refuse(MappingServiceError::incompatibleVersion);
    if (role_ && *role_ != introduction.role) core_commands::refuse(MappingServiceError::invalidRequest);
    // The role and the connection are recorded before the engine opens and stay when opening
    // fails. The connection then counts as introduced, but its declarations are refused with the
    // journal's condition until a later hello succeeds.
    role_ = introduction.role;
    // A connection that says hello again keeps what it declared.
    connections_.try_emplace(connection);
    if (!engine_) {
        auto opening = openEngine(introduction.role);
        co_await std::move(opening);
    }
    // Compared before the old policy is overwritten. The service has one policy, that of the
    // latest accepted hello, whichever connection sent it.
    const bool policyChanged = policy_ != introduction.policy;
    policy_ = introduction.policy;
    schedulePublish();
    // The running follower uses the old policy's providers.
    if (policyChanged && follower_) {
        auto stopping = stopFollowing();
        co_await std::move(stopping);
    }
    auto evaluating = evaluateFollowing();
    co_await std::move(evaluating);
}

runtime::asio::awaitable<void> MappingServiceCore::declare(const MappingCommand::Declare& declaration,
                                                           UUID connection) {
    const auto found = connections_.find(connection);
    if (found == connections_.end()) core_commands::refuse(MappingServiceError::notIntroduced);
    if (!engine_) core_commands::refuse(core_commands::refusalFor(condition_));
    // The busy flag keeps every other change of the connections out until
    // this returns, so the entry stays in place across the awaits below.
    Connection& entry = found->second;
    // A declaration not newer than the applied one changes nothing.
    if (entry.generation && *entry.generation >= declaration.generation) co_return;

    // Taken over all connections and before this one's list is replaced, so a listener that
    // another connection already demands keeps its phase.
    const auto demandedBefore = activeDemands();
    const std::unordered_set<Listener> previous(demandedBefore.begin(), demandedBefore.end());
    // A copy, because entry.demands changes while the loops below still compare against the
    // earlier state.
    const auto old = entry.demands;
    // After generation 5 is applied, a repeated 5 or a late 4 returns above and is still answered
    // with the state, not a refusal.
    entry.generation = declaration.generation;
    entry.declared = declaration.demands;
    // A listener demanded anew starts without the phase of an earlier demand.
    for (const auto& wanted : declaration.demands)
        if (!previous.contains(Listener::of(wanted))) reducer_.phases.erase(Listener::of(wanted));
    // Following starts before the engine gets the first demand.
    if (!declaration.demands.empty()) {
        auto following = evaluateFollowing(true);
        co_await std::move(following);
    }

    const auto engine = engine_;
    std::unordered_set<UUID> declaredIDs;
    for (const auto& wanted : declaration.demands) {
        declaredIDs.insert(wanted.id);
        const auto kept = old.find(wanted.id);
        // Only an unchanged spec keeps its engine demand. With old A:80, B:443, D:22 and new A:80,
        // B:8443, C:25, A is skipped, B is replaced, C is added, and D is released by the last
        // loop.
        if (kept != old.end() && kept->second.wanted == wanted) continue;
        auto demanding = engine->demand(core_commands::intentOf(wanted));
        EngineDemand made = co_await std::move(demanding);
        // The new demand is in place before the one it replaces is given back.
        const auto replaced = entry.demands.find(wanted.id);
        std::optional<EngineDemand> replacedDemand;
        // This copy keeps the old demand held when the entry is overwritten, so it goes back at
        // the explicit release below and not before.
        if (replaced != entry.demands.end()) replacedDemand = replaced->second.demand;
        entry.demands.insert_or_assign(wanted.id, Entry{wanted, std::move(made)});
        if (replacedDemand) {
            auto releasing = replacedDemand->release();
            co_await std::move(releasing);
        }
    }
    for (const auto& [id, withdrawn] : old) {
        if (declaredIDs.contains(id)) continue;
        // Erasing drops only the entry's copy; `old` still holds the demand for the release that
        // follows.
        entry.demands.erase(id);
        auto releasing = withdrawn.demand.release();
        co_await std::move(releasing);
    }
    auto settling = demandsChanged();
    co_await std::move(settling);
}

runtime::asio::awaitable<void> MappingServiceCore::demandsChanged() {
    pruneUndemanded();
    schedulePublish();
    auto evaluating = evaluateFollowing();
    co_await std::move(evaluating);
}

runtime::asio::awaitable<void> MappingServiceCore::openEngine(MappingClientRole role) {
    std::optional<JournalError> failure;
    try {
        auto opening = open_(role);
        engine_ = co_await std::move(opening);
    } catch (const JournalFailure& journalFailure) {
        failure = journalFailure.error();
    }
    if (failure) {
        // The engine stays closed; the next hello of the role opens again.
        condition_ = core_commands::conditionAfter(failure->kind);
        schedulePublish();
        // This throws, so the condition is set and its publication scheduled first: the caller
        // gets the refusal, the other clients the new state.
        core_commands::refuse(core_commands::refusalFor(condition_));
    }
    // Also clears the condition of an earlier failed attempt, such as journalBusy.
    condition_ = MappingStateSnapshot::Service::idle;
    startObserver();
    schedulePublish();
}

runtime::asio::awaitable<void> MappingServiceCore::disconnectedOnActor(UUID connection) {
    auto acquiring = busy_.acquire();
    const auto held = co_await std::move(acquiring);
    // Recorded even for a connection that never said hello, since its hello may still be waiting
    // for the busy flag.
    departed_.insert(connection);
    // Out of the map before the awaits, so activeDemands no longer counts the connection while its
    // demands go back; the extracted node keeps them alive until then.
    auto ended = connections_.extract(connection);
    // A connection that never said hello changed nothing to publish or follow.
    if (ended.empty()) co_return;
    for (const auto& [id, withdrawn] : ended.mapped().demands) {
        auto releasing = withdrawn.demand.release();
        co_await std::move(releasing);
    }
    auto settling = demandsChanged();
    co_await std::move(settling);
}

}  // namespace vantely
