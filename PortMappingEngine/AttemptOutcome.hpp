#pragma once

#include <memory>
#include <variant>

#include "PortMapping/MappingUnavailability.hpp"
#include "PortMapping/OwnershipDomain.hpp"

namespace vantely {

class HeldMapping;

/// How one provider attempt ended, and so whether the router's state is known.
struct AttemptOutcome {
    /// The router holds the mapping; its journal record is installed.
    struct Installed {
        std::shared_ptr<HeldMapping> held;
    };
    /// Nothing was installed and nothing is left at the router; the
    /// adapter's record, if it made one, is finished.
    struct Refused {
        MappingUnavailability reason;
    };
    /// A side effect may have reached the router; the journal keeps an
    /// unresolved record in this domain.
    struct Uncertain {
        OwnershipDomain domain;
    };
    using Value = std::variant<Installed, Refused, Uncertain>;

    Value value;

    static AttemptOutcome installed(std::shared_ptr<HeldMapping> held) { return {Installed{std::move(held)}}; }
    static AttemptOutcome refused(MappingUnavailability reason) { return {Refused{std::move(reason)}}; }
    static AttemptOutcome uncertain(OwnershipDomain domain) { return {Uncertain{std::move(domain)}}; }
};

}  // namespace vantely
