#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "PortMappingCore/RouterProduct.hpp"
#include "UPnPCore/IGDSelection.hpp"
#include "UPnPProvider/UPnPMappingJournal.hpp"
#include "UPnPProvider/UPnPMappingOutcomes.hpp"
#include "UPnPProvider/UPnPMappingRequest.hpp"

// The port mapper of one gateway as the UPnP adapter and its held mappings
// use it: its operations as functions, so the adapter, the keeper and the
// gateway tracking run against scripted answers as well as against the
// live mapper.

namespace vantely {

class UPnPMapper;

struct UPnPMapperFunctions {
    std::function<runtime::asio::awaitable<UPnPMappingResult>(UPnPMappingRequest, UPnPMappingJournal)> map;
    std::function<runtime::asio::awaitable<UPnPRenewal>(UPnPMapping, UPnPRenewalJournal)> renew;
    std::function<runtime::asio::awaitable<UPnPEntryCheck>(UPnPMappingRecord)> check;
    std::function<runtime::asio::awaitable<UPnPDeletion>(UPnPMappingRecord)> remove;
    /// The router's status; absent when it could not be read.
    std::function<runtime::asio::awaitable<std::optional<UPnPRouterStatus>>()> status;
    /// The same gateway's mapper asking for another lease (seconds).
    std::function<UPnPMapperFunctions(std::uint32_t lease)> withLease;

    IGDIdentity identity;
    /// The address the gateway's mappings point to.
    InternetAddress internalClient;
    RouterProduct product;

    static UPnPMapperFunctions live(UPnPMapper mapper);
};

}  // namespace vantely
