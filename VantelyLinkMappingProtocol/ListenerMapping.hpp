#pragma once

#include <tuple>
#include <variant>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyLinkMappingProtocol/Listener.hpp"
#include "VantelyLinkMappingProtocol/MappingEndpoint.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCase.hpp"
#include "VantelyLinkMappingProtocol/UnavailableReason.hpp"

namespace vantely {

/// What became of the mapping of one demanded listener.
struct ListenerMapping {
    struct Phase {
        /// Demanded, no outcome known yet.
        using Requested = mapping_wire::EmptyCase<mapping_wire::requestedName>;
        using Installed = mapping_wire::UnlabelledCase<MappingEndpoint, mapping_wire::installedName>;
        /// Was installed, then lost.
        using Lost = mapping_wire::EmptyCase<mapping_wire::lostName>;
        using Unavailable = mapping_wire::UnlabelledCase<UnavailableReason, mapping_wire::unavailableName>;
        /// Would be requested, but an unresolved router-side mapping has the same key.
        using Fenced = mapping_wire::EmptyCase<mapping_wire::fencedName>;
        using Value = std::variant<Requested, Installed, Lost, Unavailable, Fenced>;

        Value value;

        friend bool operator==(const Phase&, const Phase&) = default;
    };

    Listener listener;
    Phase phase;

    friend bool operator==(const ListenerMapping&, const ListenerMapping&) = default;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("listener", &ListenerMapping::listener),
                          coding::field("phase", &ListenerMapping::phase)};
    }
};

}  // namespace vantely
