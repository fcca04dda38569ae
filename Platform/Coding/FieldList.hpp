#pragma once

#include <concepts>
#include <string_view>
#include <tuple>

// What a record header needs to take part in the JSON conventions of
// Codec.hpp, and nothing more: the list of its coded fields and the shapes the
// coders recognise. The coders themselves (over nlohmann-json) belong in .cpp
// files and tests, so including a record header stays cheap.
//
//   struct Endpoint {
//       std::string address;
//       std::uint16_t port = 0;
//       static constexpr auto codingFields() {
//           return std::tuple{coding::field("address", &Endpoint::address), coding::field("port", &Endpoint::port)};
//       }
//   };

namespace vantely::coding {

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
};

/// One coded field of a record: `field("groupID", &GroupGenesis::groupID)`.
template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
    return {key, member};
}

/// A record: a JSON object whose keys are the fields of `codingFields()`.
template <class T>
concept Record = requires { T::codingFields(); };

/// One case of an enumeration with payload: a record with its `caseName`.
template <class T>
concept EnumCase = Record<T> && requires { T::caseName; };

/// A value that is one of several cases, `using Value = std::variant<Cases...>;
/// Value value;`, each case an EnumCase: coded as its variant, an object with
/// exactly one key, the case name.
template <class T>
concept Choice = !Record<T> && requires(const T& choice) {
    typename T::Value;
    requires std::same_as<decltype(choice.value), typename T::Value>;
};

}  // namespace vantely::coding
