#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSourceObservationDiagnostics.hpp"

namespace vantely {

/// How far a benchmark host got with making its listener reachable by
/// direct TCP: a router mapping asked for and received, the direct
/// candidates it advertises and whether they rest on the public source
/// address the service observed. JSON keys are the field names; `state` is
/// required, absent optionals are left out.
struct NetworkBenchmarkMappingDiagnostics {
    VANTELY_NESTED_ENUM(State, notRequested, opening, waitingForMapping, noEligibleEndpoint, advertised, failed);
    VANTELY_NESTED_ENUM(Failure, journalBusy, journalCorrupt, journalUnavailable, cancelled, unavailable);

    State state = State::notRequested;
    /// Present only with state `failed`.
    std::optional<Failure> failure{};
    /// Mapped TCP ports in the current direct-route publication.
    std::optional<std::int64_t> mappedPortCount{};
    /// Direct TCP candidates advertised now.
    std::optional<std::int64_t> candidateCount{};
    /// The control connection holds a source address the service observed.
    std::optional<bool> observedAddressAvailable{};
    /// Some advertised candidate is not an explicit one of the publication.
    std::optional<bool> usesObservedAddress{};
    std::optional<std::vector<NetworkBenchmarkSourceObservationDiagnostics>> sourceObservations{};

    friend bool operator==(const NetworkBenchmarkMappingDiagnostics&,
                           const NetworkBenchmarkMappingDiagnostics&) = default;
    static constexpr auto codingFields() {
        using D = NetworkBenchmarkMappingDiagnostics;
        using coding::field;
        return std::tuple{field("state", &D::state),
                          field("failure", &D::failure),
                          field("mappedPortCount", &D::mappedPortCount),
                          field("candidateCount", &D::candidateCount),
                          field("observedAddressAvailable", &D::observedAddressAvailable),
                          field("usesObservedAddress", &D::usesObservedAddress),
                          field("sourceObservations", &D::sourceObservations)};
    }
};

}  // namespace vantely
