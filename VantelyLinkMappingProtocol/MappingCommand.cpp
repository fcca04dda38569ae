/*
 * Checks a declare in full before anything acts on it, throwing on the first rule broken and
 * passing other commands through.
 */
#include "VantelyLinkMappingProtocol/MappingCommand.hpp"

#include <unordered_set>

#include "VantelyLinkMappingProtocol/Listener.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceError.hpp"

namespace vantely {

MappingCommand MappingCommand::validated() const {
    const auto* declare = std::get_if<Declare>(&value);
    // The core judges a hello's version and role itself; status carries nothing to judge.
    if (!declare) return *this;
    const auto& demands = declare->demands;
    auto require = [](bool condition) {
        if (!condition) throw MappingServiceFailure(MappingServiceError::invalidRequest);
    };
    // The size limit is tested first, which bounds the work of filling both sets.
    require(demands.size() <= MappingServiceConfiguration::maximumDemands);
    std::unordered_set<UUID> ids;
    std::unordered_set<Listener> listeners;
    for (const auto& demand : demands) {
        ids.insert(demand.id);
        listeners.insert(Listener::of(demand));
    }
    // Sets drop duplicates, so a smaller set reveals one: two demands for tcp 8080 ipv4 under
    // different ids give 2 ids but 1 listener.
    require(ids.size() == demands.size());
    require(listeners.size() == demands.size());
    for (const auto& demand : demands)
        require(demand.port != 0 && !MappingServiceConfiguration::isForbiddenPort(demand.port));
    return *this;
}

}  // namespace vantely
