#pragma once

#include <variant>

#include "VantelyLinkMappingProtocol/IneligibleReason.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCase.hpp"

namespace vantely {

/// Whether the network the service follows allows mappings to be attempted.
struct NetworkCondition {
    using Eligible = mapping_wire::EmptyCase<mapping_wire::eligibleName>;
    using Ineligible = mapping_wire::UnlabelledCase<IneligibleReason, mapping_wire::ineligibleName>;
    using Value = std::variant<Eligible, Ineligible>;

    Value value;

    friend bool operator==(const NetworkCondition&, const NetworkCondition&) = default;
};

}  // namespace vantely
