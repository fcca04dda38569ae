#pragma once

#include <cstddef>
#include <functional>
#include <tuple>
#include <variant>

// Hashes of values made of several fields. A value lists its fields once,
// `auto fields() const { return std::tie(a, b); }`, and its std::hash calls
// `hashFields`; an enumeration with payload (a variant of case structs, each
// with `fields()`, or a `PayloadFreeCase`) calls `hashChoice`, which feeds the
// case number first. So
// equal values hash alike, and the hash covers exactly what equality compares.

namespace vantely {

constexpr std::size_t hashCombine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

template <class... T>
std::size_t hashValues(const T&... values) {
    std::size_t seed = 0;
    ((seed = hashCombine(seed, std::hash<T>{}(values))), ...);
    return seed;
}

/// Element by element, in order.
template <class Range>
std::size_t hashRange(const Range& values) {
    std::size_t seed = 0;
    for (const auto& value : values) seed = hashCombine(seed, std::hash<std::decay_t<decltype(value)>>{}(value));
    return seed;
}

template <class T>
std::size_t hashFields(const T& value) {
    return std::apply([](const auto&... fields) { return hashValues(fields...); }, value.fields());
}

/// A case without payload: `struct NoRoute : PayloadFreeCase<NoRoute> {};`.
template <class Case>
struct PayloadFreeCase {
    friend constexpr bool operator==(const Case&, const Case&) { return true; }
    auto fields() const { return std::tuple{}; }
};

template <class... Cases>
std::size_t hashChoice(const std::variant<Cases...>& value) {
    return std::visit(
        [&](const auto& chosen) { return hashCombine(value.index(), hashFields(chosen)); }, value);
}

}  // namespace vantely
