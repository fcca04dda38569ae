#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyLinkMappingProtocol/MappingClientRole.hpp"
#include "VantelyLinkMappingProtocol/MappingDemandSpec.hpp"
#include "VantelyLinkMappingProtocol/MappingPolicy.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCase.hpp"

namespace vantely {

/// What a client sends the mapping service.
struct MappingCommand {
    /// Introduces the connection.
    struct Hello {
        static constexpr std::string_view caseName = "hello";
        std::int64_t version = 0;
        MappingClientRole role = MappingClientRole::app;
        MappingPolicy policy;

        friend bool operator==(const Hello&, const Hello&) = default;
        static constexpr auto codingFields() {
            return std::tuple{coding::field("version", &Hello::version), coding::field("role", &Hello::role),
                              coding::field("policy", &Hello::policy)};
        }
    };
    /// Replaces the whole set of the connection's demands; the service takes
    /// only a generation above the last one it took.
    struct Declare {
        static constexpr std::string_view caseName = "declare";
        std::uint64_t generation = 0;
        std::vector<MappingDemandSpec> demands;

        friend bool operator==(const Declare&, const Declare&) = default;
        static constexpr auto codingFields() {
            return std::tuple{coding::field("generation", &Declare::generation),
                              coding::field("demands", &Declare::demands)};
        }
    };
    /// Asks for the current state.
    using Status = mapping_wire::EmptyCase<mapping_wire::statusName>;
    using Value = std::variant<Hello, Declare, Status>;

    Value value;

    /// This command, unchanged, when a service may act on it; otherwise throws
    /// MappingServiceFailure(invalidRequest). Only a `declare` is examined: at
    /// most `maximumDemands` demands, distinct ids, distinct listeners, and no
    /// port 0 or forbidden port.
    MappingCommand validated() const;

    friend bool operator==(const MappingCommand&, const MappingCommand&) = default;
};

}  // namespace vantely
