#pragma once

#include <string>
#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "VantelyAccessClient/Pairing/PairingPreview.hpp"
#include "VantelyAccessClient/Pairing/PendingPairingDevice.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

/// The state of this Mac's own device group, as the pairing model last saw it.
struct DevicePairingPreparation {
    /// Nothing has been tried yet.
    struct Pending : PayloadFreeCase<Pending> {};
    /// The group is being prepared with the pairing service.
    struct Preparing : PayloadFreeCase<Preparing> {};
    /// This Mac is a member of a verified group: its own, or the one it joined.
    struct Ready : PayloadFreeCase<Ready> {};
    /// This Mac has no usable group of its own: it is no member of its stored
    /// group, it left or dissolved it, or it is joining another owner's group.
    struct Unlinked : PayloadFreeCase<Unlinked> {};
    /// The last preparation or group creation failed.
    struct Failed {
        PairingError error;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    using Value = std::variant<Pending, Preparing, Ready, Unlinked, Failed>;

    Value value = Pending{};

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    friend bool operator==(const DevicePairingPreparation&, const DevicePairingPreparation&) = default;
};

/// The step of the pairing sheet, in the owner's role (invitation, approval)
/// or the claimant's (joinInput, joinReady, joinWaiting); two values are equal
/// when the case and its payload are.
struct DevicePairingPhase {
    /// Waiting for an invitation to be created (or for the next step).
    struct Preparing : PayloadFreeCase<Preparing> {};
    /// Owner: the invitation is open; its link is offered as QR image and text.
    struct Invitation {
        PairingPreview preview;
        friend bool operator==(const Invitation&, const Invitation&) = default;
    };
    /// Owner: a claimant waits for approval, showing its confirmation code.
    struct Approval {
        PendingPairingDevice pending;
        friend bool operator==(const Approval&, const Approval&) = default;
    };
    /// An approval (owner) or a claim (claimant) is in flight.
    struct Approving : PayloadFreeCase<Approving> {};
    /// Pairing finished; the name of the device that was admitted.
    struct Complete {
        std::string deviceName;
        friend bool operator==(const Complete&, const Complete&) = default;
    };
    /// The attempt ended with this error.
    struct Failed {
        PairingError error;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    /// Claimant: the user is to paste a join link.
    struct JoinInput : PayloadFreeCase<JoinInput> {};
    /// Claimant: a valid join link is staged; whose invitation it is.
    struct JoinReady {
        PairingPreview preview;
        friend bool operator==(const JoinReady&, const JoinReady&) = default;
    };
    /// Claimant: the claim was sent; this Mac and the code the owner compares.
    struct JoinWaiting {
        PendingPairingDevice pending;
        friend bool operator==(const JoinWaiting&, const JoinWaiting&) = default;
    };

    using Value = std::variant<Preparing, Invitation, Approval, Approving, Complete, Failed, JoinInput, JoinReady,
                               JoinWaiting>;

    Value value = Preparing{};

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    /// The case's payload, or null in another case.
    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const DevicePairingPhase&, const DevicePairingPhase&) = default;
};

}  // namespace vantely
