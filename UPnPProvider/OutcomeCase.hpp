#pragma once

#include <type_traits>
#include <utility>

// Builds one case of an outcome value (a `kind` with the payload fields of
// all cases): the kind and, where the case carries one, its payload.

namespace vantely {

template <class Outcome>
Outcome outcomeCase(typename Outcome::Kind kind) {
    Outcome outcome;
    outcome.kind = kind;
    return outcome;
}

template <class Outcome, class Field>
Outcome outcomeCase(typename Outcome::Kind kind, Field Outcome::*field, std::type_identity_t<Field> payload) {
    auto outcome = outcomeCase<Outcome>(kind);
    outcome.*field = std::move(payload);
    return outcome;
}

}  // namespace vantely
