#pragma once

#include <chrono>
#include <string>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "UPnPProvider/HTTPChannel.hpp"
#include "UPnPProvider/IGDDiscoveryReport.hpp"
#include "UPnPProvider/SSDPSearch.hpp"

// Finds the gateway that can map ports for this host on the approved link:
// searches by SSDP, describes the responders (the router's own locations
// first; other devices only when the router, fully described, offers no
// connection service), probes the connection services that pin to the link
// for their status and external address, and selects one. Every URL is pinned
// before it is contacted; what cannot be is recorded, never contacted. Fetches
// and probes after the search share one budget and run a few at a time.

namespace vantely {

class IGDDiscovery {
public:
    /// The defaults: the search's own, a channel on the link with a 5-second
    /// timeout and the gateway limits, 8 descriptions, 8 candidates, 4 at a
    /// time, a 10-second budget; `clock` times everything.
    IGDDiscovery(ApprovedLink link, runtime::Clock clock);

    /// Throws SSDPSearchFailure only (the search's socket, or cancellation);
    /// everything else is recorded in the report.
    runtime::asio::awaitable<IGDDiscoveryReport> run() const { return ran(*this); }
    /// One location described within the budget; never throws.
    runtime::asio::awaitable<DescribedDevice> describe(std::string location) const;

    const ApprovedLink& link() const { return link_; }

    SSDPSearchConfiguration search;
    HTTPChannel channel;
    std::int64_t maximumDescriptions = 8;
    std::int64_t maximumCandidates = 8;
    std::int64_t concurrency = 4;
    runtime::Clock::duration budget = std::chrono::seconds(10);

private:
    struct Candidate;

    /// `discovered` with a cancelled wait reported as the search's `cancelled`.
    static runtime::asio::awaitable<IGDDiscoveryReport> ran(IGDDiscovery discovery);
    static runtime::asio::awaitable<IGDDiscoveryReport> discovered(IGDDiscovery discovery);
    static runtime::asio::awaitable<DescribedDevice> described(IGDDiscovery discovery, std::string location,
                                                               runtime::ContinuousInstant deadline);
    static runtime::asio::awaitable<IGDCandidate> probed(IGDDiscovery discovery, Candidate candidate,
                                                         runtime::ContinuousInstant deadline);
    runtime::asio::awaitable<std::vector<DescribedDevice>> describedAll(const std::vector<std::string>& locations,
                                                                        runtime::ContinuousInstant deadline) const;
    std::vector<Candidate> candidatesOf(const std::vector<DescribedDevice>& devices, DefaultRouterFinding finding) const;
    /// The channel with its timeout cut to what remains before `deadline`;
    /// nothing when no time remains.
    std::optional<HTTPChannel> channelWithin(runtime::ContinuousInstant deadline) const;

    ApprovedLink link_;
    runtime::Clock clock_;
};

}  // namespace vantely
