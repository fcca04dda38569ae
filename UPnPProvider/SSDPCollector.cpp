#include "UPnPProvider/SSDPCollector.hpp"

#include <functional>

namespace vantely {
namespace {

std::uint64_t datagramHash(const InternetAddress& source, ByteView datagram) {
    auto address = source.ipv6Bytes();
    std::string keyed(address.begin(), address.end());
    keyed.append(textOf(datagram));
    return std::hash<std::string>{}(keyed);
}

/// The USN when present (even empty), else the location, a space and the target.
std::string responderKey(const SSDPResponse& response) {
    if (response.uniqueServiceName) return *response.uniqueServiceName;
    return response.location + " " + response.searchTarget;
}

}  // namespace

SSDPCollector::SSDPCollector(ApprovedLink link, const SSDPSearchConfiguration& configuration)
    : link_(std::move(link)),
      limit_(configuration.maximumResponders),
      perSourceLimit_(configuration.maximumRespondersPerSource),
      routerLimit_(configuration.maximumRouterResponders),
      datagramLimit_(configuration.maximumDatagramsPerSource) {}

bool SSDPCollector::admitsMoreFrom(const InternetAddress& source) {
    auto kept = keptPerSource_[source];
    if (source == link_.router()) {
        if (kept < routerLimit_) return true;
        ++report_.overSourceLimit;
        return false;
    }
    if (kept >= perSourceLimit_) {
        ++report_.overSourceLimit;
        return false;
    }
    if (++readPerSource_[source] > datagramLimit_) {
        ++report_.discarded;
        return false;
    }
    return true;
}

void SSDPCollector::take(ByteView datagram, bool truncated, const InternetAddress& source,
                         runtime::ContinuousClock::duration delay) {
    ++report_.datagrams;
    bool fromRouter = source == link_.router();
    if (!fromRouter && report_.reachedLimit) return;
    if (!link_.admitsSSDPSource(source)) {
        ++report_.offLink;
        return;
    }
    if (!admitsMoreFrom(source)) return;
    auto hash = datagramHash(source, datagram);
    if (readDatagrams_.contains(hash)) {
        ++report_.duplicates;
        return;
    }
    if (readDatagrams_.size() < rememberedDatagrams) readDatagrams_.insert(hash);
    if (truncated) {
        ++report_.malformed;
        return;
    }
    std::optional<SSDPResponse> response;
    try {
        response = SSDPResponse::parse(datagram);
    } catch (const SSDPParseFailure&) {
        ++report_.malformed;
        return;
    }
    if (!seen_.insert(responderKey(*response)).second) {
        ++report_.duplicates;
        return;
    }
    report_.responders.push_back(SSDPResponder{std::move(*response), source, delay});
    ++keptPerSource_[source];
    if (!fromRouter) report_.reachedLimit = ++others_ >= limit_;
}

}  // namespace vantely
