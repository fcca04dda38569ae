#pragma once

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "UPnPCore/RaisedError.hpp"
#include "UPnPProvider/ApprovedLink.hpp"
#include "UPnPProvider/SSDPSearchTypes.hpp"

// One SSDP search on the approved link (IPv4 only): the M-SEARCH requests of
// every target multicast in rounds, the unicast answers read without blocking
// until the window, measured on the injected clock from the start, has
// passed, and what the collector kept of them. Work and memory are bounded
// whatever the network sends.

namespace vantely {

using SSDPSearchFailure = Raised<SSDPSearchError>;

namespace SSDPSearch {

/// A report (possibly without responders) once the window ends; throws
/// SSDPSearchFailure when a socket call fails or the task is cancelled.
runtime::asio::awaitable<SSDPSearchReport> run(ApprovedLink link, SSDPSearchConfiguration configuration,
                                               runtime::Clock clock);

}  // namespace SSDPSearch
}  // namespace vantely
