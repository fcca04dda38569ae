/*
 * Turns raw datagrams into a search report by passing each one through a row of checks: limit,
 * source, share, repeat, size, parse and responder key. A datagram that fails a check raises at
 * most one counter besides the total and goes no further. The order matters, because the sets and
 * counts filled by one datagram decide what happens to the next.
 */
#include "UPnPProvider/SSDPCollector.hpp"

#include <cstring>

#include "Platform/Core/Random.hpp"
#include "Platform/Crypto/Hashing.hpp"

namespace vantely {
namespace {

/// Keyed per process, so a host on the link cannot craft a datagram that
/// collides with the router's answer it has yet to send and get that answer
/// dropped as a repeat.
std::uint64_t datagramHash(const InternetAddress& source, ByteView datagram) {
    static const Bytes key = randomBytes(32);
    auto address = source.ipv6Bytes();
    // The source leads the hashed bytes, so equal datagrams from two hosts do not count as
    // repeats.
    Bytes keyed(address.begin(), address.end());
    keyed.insert(keyed.end(), datagram.begin(), datagram.end());
    auto mac = crypto::hmacSHA256(key, keyed);
    std::uint64_t hash = 0;
    std::memcpy(&hash, mac.data(), sizeof hash);
    return hash;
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
    // Counted here, before the datagram is examined, so repeats and malformed ones use up the
    // share too: with a limit of 256 the 257th is discarded.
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
    // Once the set is full, new hashes are no longer stored; a repeat of such a datagram is parsed
    // again and stopped by its responder key.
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
    // Router answers leave others_ alone; with a limit of 16, the 16th responder kept from other
    // hosts sets the flag.
    if (!fromRouter) report_.reachedLimit = ++others_ >= limit_;
}

}  // namespace vantely
