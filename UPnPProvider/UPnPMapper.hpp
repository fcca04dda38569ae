#pragma once

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "PortMappingCore/RouterProduct.hpp"
#include "UPnPProvider/IGDDiscoveryReport.hpp"
#include "UPnPProvider/UPnPControlClient.hpp"
#include "UPnPProvider/UPnPMappingJournal.hpp"
#include "UPnPProvider/UPnPMappingPolicy.hpp"
#include "UPnPProvider/UPnPMappingRequest.hpp"

// Installs, renews, verifies and deletes this host's port mappings on one
// gateway's connection service. Every add is journaled first and read back
// after; only an entry just read back as owned (client, port and marked
// description) is deleted or renewed; a router state that cannot be proven is
// reported as uncertain. No state is kept between operations and nothing is
// retried: each operation copies the mapper into its own frame.

namespace vantely {

class UPnPMapper {
public:
    /// `gateway` was discovered on `link`; `clock` times the exchanges and
    /// the verification instants.
    UPnPMapper(const UPnPGateway& gateway, const ApprovedLink& link, UPnPMappingPolicy policy,
               runtime::Clock::duration timeout, runtime::Clock clock);

    /// Throws UPnPStatusFailure (never `wrongRouter`).
    runtime::asio::awaitable<UPnPRouterStatus> status() const { return statusOf(*this); }
    runtime::asio::awaitable<UPnPMappingResult> map(UPnPMappingRequest request, UPnPMappingJournal journal) const {
        return mapped(*this, std::move(request), std::move(journal));
    }
    runtime::asio::awaitable<UPnPRenewal> renew(UPnPMapping mapping, UPnPRenewalJournal journal) const {
        return renewed(*this, std::move(mapping), std::move(journal));
    }
    runtime::asio::awaitable<UPnPEntryCheck> check(UPnPMappingRecord record) const {
        return checked(*this, std::move(record));
    }
    /// Deletes the entry only when it reads back as owned.
    runtime::asio::awaitable<UPnPDeletion> remove(UPnPMappingRecord record) const {
        return removed(*this, std::move(record));
    }

    const IGDIdentity& identity() const { return identity_; }
    const InternetAddress& internalClient() const { return internalClient_; }
    const RouterProduct& product() const { return product_; }
    const UPnPControlClient& client() const { return client_; }

    UPnPMappingPolicy policy;

private:
    struct Added;
    struct Settlement;

    static runtime::asio::awaitable<UPnPRouterStatus> statusOf(UPnPMapper mapper);
    static runtime::asio::awaitable<UPnPMappingResult> mapped(UPnPMapper mapper, UPnPMappingRequest request,
                                                              UPnPMappingJournal journal);
    static runtime::asio::awaitable<UPnPRenewal> renewed(UPnPMapper mapper, UPnPMapping mapping,
                                                         UPnPRenewalJournal journal);
    static runtime::asio::awaitable<UPnPEntryCheck> checked(UPnPMapper mapper, UPnPMappingRecord record);
    static runtime::asio::awaitable<UPnPDeletion> removed(UPnPMapper mapper, UPnPMappingRecord record);
    static runtime::asio::awaitable<Added> added(UPnPMapper mapper, UPnPMappingRecord record);
    /// The read-back after an add that was accepted (no `error`) or may have arrived.
    static runtime::asio::awaitable<Settlement> settled(UPnPMapper mapper, UPnPMappingRecord record,
                                                        std::optional<UPnPControlError> error);

    bool serves(const UPnPMappingRecord& record) const { return record.router == identity_; }
    bool acceptable(const UPnPActions::PortMappingEntry& entry) const {
        return entry.enabled && (entry.leaseDuration != 0 || policy.allowsPermanentLease);
    }

    IGDIdentity identity_;
    UPnPControlClient client_;
    InternetAddress internalClient_;
    RouterProduct product_;
    runtime::Clock clock_;
};

}  // namespace vantely
