#pragma once

// Compile-time checks that instants of different clocks stay apart.

#include <chrono>
#include <concepts>

namespace vantely::runtime::testing {

/// True when an instant of type B can stand in for, be compared with or be
/// subtracted from an instant of type A, in either order.
template <class A, class B>
concept MixesWith = std::convertible_to<B, A> || std::convertible_to<A, B> ||
                    requires(const A& a, const B& b) { a == b; } || requires(const A& a, const B& b) { a < b; } ||
                    requires(const A& a, const B& b) { b < a; } || requires(const A& a, const B& b) { a - b; } ||
                    requires(const A& a, const B& b) { b - a; };

/// An instant that cannot be mixed with wall-clock or steady-clock time points.
template <class T>
concept KeptApartFromOtherClocks =
    MixesWith<T, T> && !MixesWith<T, std::chrono::system_clock::time_point> &&
    !MixesWith<T, std::chrono::steady_clock::time_point>;

}  // namespace vantely::runtime::testing
