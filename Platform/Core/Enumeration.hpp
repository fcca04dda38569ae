#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

// Closed enumerations whose cases have names: the names are what JSON carries,
// what wire failures carry and what an error prints. One macro declares the
// cases and their names together so the two can never drift apart.
//
//   VANTELY_ENUM(PairingError, invalidLink, expired)            // namespace scope
//   struct Device { VANTELY_NESTED_ENUM(Kind, mac, iPad); };    // class scope

namespace vantely::enumeration_detail {

constexpr std::size_t countCases(std::string_view list) {
    std::size_t count = 1;
    for (char c : list)
        if (c == ',') ++count;
    return count;
}

constexpr bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

template <std::size_t N>
constexpr std::array<std::string_view, N> splitCases(std::string_view list) {
    std::array<std::string_view, N> names{};
    std::size_t index = 0;
    while (!list.empty()) {
        auto comma = list.find(',');
        auto item = list.substr(0, comma);
        while (!item.empty() && isSpace(item.front())) item.remove_prefix(1);
        while (!item.empty() && isSpace(item.back())) item.remove_suffix(1);
        names[index++] = item;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return names;
}

}  // namespace vantely::enumeration_detail

#define VANTELY_ENUM_NAMES_(...)                                                                          \
    ::vantely::enumeration_detail::splitCases<::vantely::enumeration_detail::countCases(#__VA_ARGS__)>( \
        #__VA_ARGS__)

#define VANTELY_ENUM(Name, ...)                                          \
    enum class Name { __VA_ARGS__ };                                     \
    constexpr auto enumCaseNames(Name) { return VANTELY_ENUM_NAMES_(__VA_ARGS__); }

#define VANTELY_NESTED_ENUM(Name, ...)                                   \
    enum class Name { __VA_ARGS__ };                                     \
    friend constexpr auto enumCaseNames(Name) { return VANTELY_ENUM_NAMES_(__VA_ARGS__); }

namespace vantely {

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) { enumCaseNames(e); };

template <NamedEnum E>
constexpr std::string_view caseName(E value) {
    constexpr auto names = enumCaseNames(E{});
    auto index = static_cast<std::size_t>(value);
    return index < names.size() ? names[index] : std::string_view("<invalid>");
}

template <NamedEnum E>
constexpr std::optional<E> caseNamed(std::string_view name) {
    constexpr auto names = enumCaseNames(E{});
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

template <NamedEnum E>
constexpr std::size_t caseCount() {
    return enumCaseNames(E{}).size();
}

/// Every case, in declaration order.
template <NamedEnum E>
constexpr auto allCases() {
    std::array<E, caseCount<E>()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<E>(i);
    return cases;
}

template <NamedEnum E>
std::ostream& operator<<(std::ostream& out, E value) {
    return out << caseName(value);
}

/// The exception that carries one case of a closed failure enumeration; it
/// prints the case name and nothing else, so no secret can ride along.
template <NamedEnum E>
class Failure : public std::exception {
public:
    explicit Failure(E code) : code_(code), text_(caseName(code)) {}
    E code() const noexcept { return code_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    E code_;
    std::string text_;
};

}  // namespace vantely
