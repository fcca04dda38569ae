#pragma once

#include <cstdint>
#include <unordered_map>
#include <string>
#include <unordered_set>

#include "UPnPProvider/ApprovedLink.hpp"
#include "UPnPProvider/SSDPSearchTypes.hpp"

// What one SSDP search keeps of the datagrams it reads, apart from the
// socket: the link's router is trusted with more answers than other hosts,
// every host's share is capped before its datagram is hashed or parsed, and
// repeats (same source and bytes, or a responder already kept) only count.

namespace vantely {

class SSDPCollector {
public:
    /// How many datagram hashes are remembered for repeats.
    static constexpr std::size_t rememberedDatagrams = 4096;

    SSDPCollector(ApprovedLink link, const SSDPSearchConfiguration& configuration);

    /// One datagram read: its first 2048 bytes at most, and whether it was
    /// longer.
    void take(ByteView datagram, bool truncated, const InternetAddress& source,
              runtime::ContinuousClock::duration delay);

    const SSDPSearchReport& report() const { return report_; }

private:
    bool admitsMoreFrom(const InternetAddress& source);

    ApprovedLink link_;
    std::int64_t limit_;
    std::int64_t perSourceLimit_;
    std::int64_t routerLimit_;
    std::int64_t datagramLimit_;
    SSDPSearchReport report_;
    std::unordered_set<std::string> seen_;
    std::unordered_map<InternetAddress, std::int64_t> keptPerSource_;
    std::unordered_map<InternetAddress, std::int64_t> readPerSource_;
    std::unordered_set<std::uint64_t> readDatagrams_;
    std::int64_t others_ = 0;
};

}  // namespace vantely
