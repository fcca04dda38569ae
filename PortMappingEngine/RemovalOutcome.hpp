#pragma once

#include <functional>
#include <tuple>
#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingEngine/JournalDate.hpp"

namespace vantely {

/// How the removal of a router side effect ended. Compared and hashed by
/// case and payload.
struct RemovalOutcome {
    /// The router no longer holds the mapping (deleted, or never made).
    struct Removed : PayloadFreeCase<Removed> {};
    /// The router may still hold the mapping, but not beyond this instant.
    struct ExpiresBy {
        JournalDate bound;
        friend bool operator==(const ExpiresBy&, const ExpiresBy&) = default;
        auto fields() const { return std::tie(bound); }
    };
    /// The removal could not be confirmed and no bound is known.
    struct Unconfirmed : PayloadFreeCase<Unconfirmed> {};
    using Value = std::variant<Removed, ExpiresBy, Unconfirmed>;

    Value value;

    static RemovalOutcome removed() { return {Removed{}}; }
    static RemovalOutcome expiresBy(JournalDate bound) { return {ExpiresBy{bound}}; }
    static RemovalOutcome unconfirmed() { return {Unconfirmed{}}; }

    bool isRemoved() const { return std::holds_alternative<Removed>(value); }

    friend bool operator==(const RemovalOutcome&, const RemovalOutcome&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::RemovalOutcome> {
    std::size_t operator()(const vantely::RemovalOutcome& outcome) const noexcept {
        return vantely::hashChoice(outcome.value);
    }
};
