/*
 * Carries out pinhole requests against a gateway's firewall service and turns each answer into a
 * closed outcome. Opening runs in a fixed order: status, outbound timeout, journal, add; a failure
 * of any but the timeout ends it. Renewing and closing first check locally that the pinhole
 * belongs to this controller and has not expired, then send one request. A control error is split
 * by whether the request may have reached the router: if not, the router is unchanged, otherwise
 * the outcome is uncertain.
 */
#include "UPnPProvider/UPnPPinholeController.hpp"

#include <cassert>

#include "UPnPProvider/OutcomeCase.hpp"
#include "UPnPProvider/UPnPAnswer.hpp"

namespace vantely {
namespace {

UPnPPinholeFailure pinholeFailure(UPnPPinholeFailure::Kind kind) { return outcomeCase<UPnPPinholeFailure>(kind); }

/// 606 as `permissionDenied`, any other fault as `routerFault`.
UPnPPinholeFailure refused(const UPnPFault& fault) {
    return outcomeCase(fault.code() == UPnPErrorCode::actionNotAuthorized ? UPnPPinholeFailure::Kind::permissionDenied
                                                                          : UPnPPinholeFailure::Kind::routerFault,
                       &UPnPPinholeFailure::fault, fault);
}

UPnPPinholeFailure unreachable(UPnPControlError error) {
    return outcomeCase(UPnPPinholeFailure::Kind::unreachable, &UPnPPinholeFailure::control, std::move(error));
}

UPnPPinholeResult failedOpen(UPnPPinholeFailure failure) {
    return outcomeCase(UPnPPinholeResult::Kind::failed, &UPnPPinholeResult::failure, std::move(failure));
}

// Callers pass only the detail that belongs to the kind; the pinhole stays empty and is filled in
// by the renewed case alone.
UPnPPinholeRenewal renewal(UPnPPinholeRenewal::Kind kind, UPnPPinholeFailure failure = {},
                           UPnPControlError control = {}) {
    UPnPPinholeRenewal result;
    result.kind = kind;
    result.failure = std::move(failure);
    result.control = std::move(control);
    return result;
}

UPnPPinholeDeletion deletion(UPnPPinholeDeletion::Kind kind, UPnPPinholeFailure failure = {},
                             UPnPControlError control = {}) {
    return UPnPPinholeDeletion{kind, std::move(failure), std::move(control)};
}

// The timeout query and the add both take their flow from here, so the timeout learned is for the
// same flow that is then opened.
UPnPActions::PinholeFlow wildcardFlow(const UPnPPinholeRequest& request) {
    return UPnPActions::PinholeFlow{std::nullopt, 0, request.internalClient, request.internalPort, request.transport};
}

}  // namespace

std::optional<UPnPPinholeController> UPnPPinholeController::make(const UPnPGateway& gateway, const ApprovedLink& link,
                                                                 runtime::Clock::duration timeout,
                                                                 runtime::Clock clock) {
    if (!gateway.firewall) return std::nullopt;
    assert(gateway.identity.interfaceIndex == link.interface().index);
    const PinnedService& firewall = *gateway.firewall;
    // The endpoint and type come from the firewall service rather than from the gateway's own
    // identity. Pinholes carry this value, and serves compares all of it, so a pinhole opened
    // through another service or interface is turned away.
    IGDIdentity identity{gateway.identity.udn, firewall.control.endpoint, firewall.serviceType,
                         gateway.identity.interfaceIndex};
    UPnPControlClient client(HTTPChannel(link, timeout, HTTPResponseLimits::gateway(), clock), firewall.control,
                             firewall.serviceType, XMLLimits::gateway());
    return UPnPPinholeController(std::move(identity), std::move(client), std::move(clock));
}

// The controller is taken by value so that it lives in the coroutine's frame; a reference could
// dangle once the caller's object is gone while the request is suspended.
runtime::asio::awaitable<UPnPActions::GetFirewallStatus::Response> UPnPPinholeController::statusOf(
    UPnPPinholeController controller) {
    auto reading = answered(controller.client_, UPnPActions::GetFirewallStatus{});
    auto answer = co_await std::move(reading);
    if (auto* error = std::get_if<UPnPControlError>(&answer))
        raiseError(UPnPReadFailure{UPnPReadFailure::Kind::control, {}, *error});
    if (auto* fault = std::get_if<UPnPFault>(&answer))
        raiseError(UPnPReadFailure{UPnPReadFailure::Kind::fault, *fault, {}});
    // Both error alternatives have thrown by now, so the first alternative, the response, is the
    // one held.
    co_return std::get<0>(answer);
}

runtime::asio::awaitable<UPnPPinholeResult> UPnPPinholeController::opened(UPnPPinholeController controller,
                                                                          UPnPPinholeRequest request,
                                                                          UPnPPinholeJournal journal) {
    using Kind = UPnPPinholeFailure::Kind;
    std::optional<UPnPActions::GetFirewallStatus::Response> status;
    // The failure is copied out of the handler and turned into an outcome below. Only status
    // failures are caught; other exceptions pass on to the caller.
    std::optional<UPnPReadFailure> unreadable;
    try {
        auto reading = statusOf(controller);
        status = co_await std::move(reading);
    } catch (const UPnPStatusFailure& failure) {
        unreadable = failure.error();
    }
    if (unreadable) {
        co_return failedOpen(outcomeCase(Kind::statusUnavailable, &UPnPPinholeFailure::readFailure, *unreadable));
    }
    // A disabled firewall is an outcome of its own, not a failure. Neither it nor a refusal of
    // inbound pinholes reaches the journal or the add.
    if (!status->firewallEnabled)
        co_return UPnPPinholeResult{UPnPPinholeResult::Kind::firewallDisabled, {}, {}, {}, {}};
    if (!status->inboundPinholeAllowed) co_return failedOpen(pinholeFailure(Kind::inboundPinholesNotAllowed));

    // The outbound timeout only shortens the renewal interval: without it the lease decides.
    auto timing = answered(controller.client_, UPnPActions::GetOutboundPinholeTimeout{wildcardFlow(request)});
    auto timeout = co_await std::move(timing);
    std::optional<std::uint32_t> outboundTimeout;
    // A fault or control error leaves the timeout absent and the opening goes on.
    if (timeout.index() == 0) outboundTimeout = std::get<0>(timeout);

    // The journal has to finish before the add is sent, so that a pinhole whose answer gets lost
    // is still on record. If journaling fails, no add is sent.
    auto journaling = journal(request);
    auto writing = journalFailure(std::move(journaling));
    std::optional<UPnPJournalError> unjournaled = co_await std::move(writing);
    if (unjournaled) {
        co_return failedOpen(outcomeCase(Kind::notJournaled, &UPnPPinholeFailure::journal, *unjournaled));
    }

    auto adding = answered(controller.client_, UPnPActions::AddPinhole{wildcardFlow(request), request.lease});
    auto answer = co_await std::move(adding);
    // A fault is an answer from the router, so the outcome is a definite failure and not an
    // uncertain one.
    if (auto* fault = std::get_if<UPnPFault>(&answer)) co_return failedOpen(refused(*fault));
    if (auto* error = std::get_if<UPnPControlError>(&answer)) {
        // An argument error is told apart first, so that a bad request is not reported as an
        // unreachable router.
        if (error->kind == UPnPControlError::Kind::argument)
            co_return failedOpen(outcomeCase(Kind::invalidRequest, &UPnPPinholeFailure::argument, error->argument));
        if (!error->requestMayHaveArrived()) co_return failedOpen(unreachable(*error));
        // The router may hold a pinhole whose identifier never came back, so the request is
        // returned in its place for the caller to reconcile.
        co_return UPnPPinholeResult{UPnPPinholeResult::Kind::uncertain, {}, {}, request, *error};
    }
    // The clock is read after the answer, and expiry and renewal count from this reading.
    UPnPPinhole pinhole{controller.identity_, UPnPPinholeID(std::get<0>(answer)), request, outboundTimeout,
                        controller.clock_.now()};
    co_return UPnPPinholeResult{UPnPPinholeResult::Kind::opened, std::move(pinhole), {}, {}, {}};
}

runtime::asio::awaitable<UPnPPinholeRenewal> UPnPPinholeController::renewed(UPnPPinholeController controller,
                                                                            UPnPPinhole pinhole) {
    using Kind = UPnPPinholeRenewal::Kind;
    // The identifier is the gateway's own and could name a different pinhole elsewhere, so nothing
    // is sent on a mismatch.
    if (!controller.serves(pinhole))
        co_return renewal(Kind::deferred, pinholeFailure(UPnPPinholeFailure::Kind::wrongRouter));
    // Expiry includes the last instant: updated at second 100 with lease 3600, the pinhole is
    // expired from second 3700 on.
    if (controller.expired(pinhole)) co_return renewal(Kind::expired);
    auto updating = answered(controller.client_, UPnPActions::UpdatePinhole{pinhole.id.value(), pinhole.request.lease});
    auto answer = co_await std::move(updating);
    if (auto* error = std::get_if<UPnPControlError>(&answer)) {
        if (!error->requestMayHaveArrived()) co_return renewal(Kind::deferred, unreachable(*error));
        // The lease may or may not have been extended, so no pinhole with a new time is returned.
        co_return renewal(Kind::uncertain, {}, *error);
    }
    if (auto* fault = std::get_if<UPnPFault>(&answer)) {
        // The gateway no longer knows the identifier, so the pinhole is lost; other faults leave
        // it to be tried again.
        if (fault->code() == UPnPErrorCode::noSuchEntry) co_return renewal(Kind::lost);
        co_return renewal(Kind::deferred, refused(*fault));
    }
    UPnPPinholeRenewal result = renewal(Kind::renewed);
    // Only the time moves on; identifier, lease and outbound timeout stay as they were at opening.
    pinhole.updatedAt = controller.clock_.now();
    result.pinhole = std::move(pinhole);
    co_return result;
}

runtime::asio::awaitable<UPnPPinholeDeletion> UPnPPinholeController::closed(UPnPPinholeController controller,
                                                                            UPnPPinhole pinhole) {
    using Kind = UPnPPinholeDeletion::Kind;
    if (!controller.serves(pinhole))
        co_return deletion(Kind::notDeleted, pinholeFailure(UPnPPinholeFailure::Kind::wrongRouter));
    // Past the requested lease no delete is sent.
    if (controller.expired(pinhole)) co_return deletion(Kind::expired);
    auto deleting = answered(controller.client_, UPnPActions::DeletePinhole{pinhole.id.value()});
    auto answer = co_await std::move(deleting);
    if (auto* error = std::get_if<UPnPControlError>(&answer)) {
        if (!error->requestMayHaveArrived()) co_return deletion(Kind::notDeleted, unreachable(*error));
        co_return deletion(Kind::uncertain, {}, *error);
    }
    if (auto* fault = std::get_if<UPnPFault>(&answer)) {
        // An entry already gone is kept apart from a refusal, since nothing is left to delete.
        if (fault->code() == UPnPErrorCode::noSuchEntry) co_return deletion(Kind::alreadyAbsent);
        co_return deletion(Kind::notDeleted, refused(*fault));
    }
    co_return deletion(Kind::deleted);
}

}  // namespace vantely
