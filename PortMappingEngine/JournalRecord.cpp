/*
 * Makes the first form of a journal record and turns records into text, where the one-line
 * description, which the stream operator prints, and the name-value dump share the same helpers
 * for domains and dates.
 */
#include "PortMappingEngine/JournalRecord.hpp"

#include <ostream>

namespace vantely {

namespace {

/// "192.168.1.20:40001 via 192.168.1.1%eth0": an IPv6 address is not
/// bracketed, as the log line has always read.
std::string describeDomain(const OwnershipDomain& domain) {
    return domain.internalAddress.description() + ":" + std::to_string(domain.internalPort) + " via " +
           domain.router.description() + "%" + domain.interfaceName;
}

// Gives the raw count of seconds, not a calendar date. A plain JournalDate converts to a filled
// optional, so updatedAt cannot read "none".
std::string describeDate(const std::optional<JournalDate>& date) {
    return date ? std::to_string(date->secondsSinceReferenceDate) : "none";
}

}  // namespace

JournalRecord JournalRecord::intended(UUID operation, MappingID mapping, NetworkFingerprint fingerprint,
                                      OwnershipDomain domain, ProviderOwnership ownership,
                                      std::uint16_t requestedExternalPort, std::uint32_t requestedLifetime,
                                      NetworkGeneration generation, JournalDate at) {
    // The values are matched to the fields by position, so this list must follow the declaration
    // order in the struct. The two nullopts are granted and expiryBound, and `at` fills both
    // createdAt and updatedAt.
    return {operation,         mapping,    std::move(fingerprint), std::move(domain), std::move(ownership),
            requestedExternalPort, requestedLifetime, generation, at, State::intended,
            std::nullopt,      std::nullopt, at};
}

std::string JournalRecord::description() const {
    // Eight characters of the operation keep the line short but need not be unique; debugView
    // gives the whole UUID.
    return operation.uppercaseText().substr(0, 8) + " " + mapping.description() + " " + ownership.providerLabel() +
           " " + std::string(caseName(domain.transport)) + " " + describeDomain(domain) + " " +
           std::string(caseName(state));
}

// A grant of port 40001 for 3600 seconds reads "40001 for 3600 s".
std::vector<std::pair<std::string, std::string>> JournalRecord::debugView() const {
    return {{"operation", operation.uppercaseText()},
            {"mapping", mapping.description()},
            {"provider", ownership.providerLabel()},
            {"domain", std::string(caseName(domain.transport)) + " " + describeDomain(domain)},
            {"state", std::string(caseName(state))},
            {"granted", granted ? std::to_string(granted->externalPort) + " for " +
                                      std::to_string(granted->lifetime) + " s"
                                : "none"},
            {"expiryBound", describeDate(expiryBound)},
            {"updatedAt", describeDate(updatedAt)}};
}

std::ostream& operator<<(std::ostream& out, const JournalRecord& record) { return out << record.description(); }

}  // namespace vantely
