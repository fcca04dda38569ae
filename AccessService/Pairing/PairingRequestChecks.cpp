/*
 * Holds the checks that the pairing commands share and sorts exceptions into refusals and service
 * failures. A signed request passes requireFresh first, then its signature check, then
 * requireFirstUse. The age limit is what lets a nonce be forgotten: once a request is too old,
 * requireFresh refuses its replay.
 */
#include "AccessService/Pairing/PairingRequestChecks.hpp"

#include <variant>

#include "AccessService/Store/GroupTable.hpp"
#include "AccessService/Store/NonceTable.hpp"
#include "Platform/Crypto/KeyErrors.hpp"
#include "Platform/Crypto/P256.hpp"

namespace vantely::service {

// Both ends count as fresh: with now at 1000, 910 to 1030 pass, while 909 and 1031 are expired.
void requireFresh(std::int64_t issuedAt, std::int64_t now) {
    require(issuedAt >= now - requestAgeLimitSeconds && issuedAt <= now + requestLeadLimitSeconds,
            PairingError::expired);
}

// The extra second covers the inclusive age limit: a request issued at 1000 is still fresh at
// 1090, so its nonce is recorded with 1091.
void requireFirstUse(SQLiteConnection& connection, const UUID& nonce, std::int64_t issuedAt, std::int64_t now) {
    // A request stays fresh until issuedAt + age limit; callers check
    // freshness first, so the sum cannot overflow.
    require(recordNonce(connection, nonce, issuedAt + requestAgeLimitSeconds + 1, now), PairingError::unauthorized);
}

GroupBundle requireStoredGroup(SQLiteConnection& connection, const UUID& groupID) {
    auto bundle = loadGroup(connection, groupID);
    if (!bundle) fail(PairingError::unavailable);
    return std::move(*bundle);
}

std::optional<PairingDevice> historyMember(const GroupBundle& bundle, const UUID& deviceID) {
    std::optional<PairingDevice> found;
    const auto& administrator = bundle.genesis.payload.administrator;
    if (administrator.id == deviceID) found = administrator;
    // Removals are not looked at, and the last admission wins, so a device admitted again under
    // the same id is checked against its newer key.
    for (const auto& change : bundle.changes) {
        if (const auto* admit = std::get_if<PolicyMutation::Admit>(&change.payload.change);
            admit && admit->device.id == deviceID)
            found = admit->device;
    }
    return found;
}

std::optional<PairingError> refusalOf(const std::exception_ptr& failure) {
    // Rethrowing lets the catch clauses sort by type. The pointer must hold an exception, as it
    // does when called from a catch block.
    try {
        std::rethrow_exception(failure);
    } catch (const PairingFailure& refusal) {
        return refusal.code();
    } catch (const crypto::KeyParsingError&) {
        return PairingError::invalidProof;
    } catch (const crypto::SignatureParsingError&) {
        return PairingError::invalidSignature;
    } catch (...) {
        // An empty result makes replyOrRefusal rethrow the exception.
        return std::nullopt;
    }
}

}  // namespace vantely::service
