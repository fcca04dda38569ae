/*
 * Wraps one mapper in a set of functions, each capturing its own copy, so the set can be kept
 * without the mapper it was built from. Mapping, renewal, check and removal pass straight through,
 * while the status call turns a status failure into an absent value.
 */
#include "PortMappingProviders/UPnPMapperFunctions.hpp"

#include "UPnPProvider/UPnPMapper.hpp"

namespace vantely {

namespace {

runtime::asio::awaitable<std::optional<UPnPRouterStatus>> upnpLiveStatus(UPnPMapper mapper) {
    try {
        UPnPRouterStatus status = co_await mapper.status();
        co_return status;
    } catch (const UPnPStatusFailure&) {
        // Only this failure type becomes an absent status; another exception reaches the caller.
        co_return std::nullopt;
    }
}

}  // namespace

UPnPMapperFunctions UPnPMapperFunctions::live(UPnPMapper mapper) {
    return UPnPMapperFunctions{
        .map = [mapper](UPnPMappingRequest request,
                        UPnPMappingJournal journal) { return mapper.map(std::move(request), std::move(journal)); },
        .renew = [mapper](UPnPMapping mapping,
                          UPnPRenewalJournal journal) { return mapper.renew(std::move(mapping), std::move(journal)); },
        .check = [mapper](UPnPMappingRecord record) { return mapper.check(std::move(record)); },
        .remove = [mapper](UPnPMappingRecord record) { return mapper.remove(std::move(record)); },
        .status = [mapper] { return upnpLiveStatus(mapper); },
        .withLease =
            [mapper](std::uint32_t lease) {
                UPnPMapper copy = mapper;
                copy.policy.lease = lease;
                // A fresh set around the changed copy; the functions of the present set keep the
                // lease they had.
                return live(std::move(copy));
            },
        .identity = mapper.identity(),
        .internalClient = mapper.internalClient(),
        .product = mapper.product(),
    };
}

}  // namespace vantely
