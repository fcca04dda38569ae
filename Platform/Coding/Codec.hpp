#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "Platform/Coding/CodecDeclarations.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Base64.hpp"
#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"

// The system's JSON conventions, applied by type:
//  - records list their fields once (`codingFields()`, FieldList.hpp); keys are
//    the field names, absent optionals are left out, unknown keys are ignored
//    when decoding;
//  - byte strings are standard base64 with padding; UUIDs are upper-case text
//    (either case is read); integers refuse fractions and out-of-range values;
//  - enumerations without payload are their case name;
//  - enumerations with payload are std::variant of case records (each with a
//    `caseName`), written as an object with exactly one key, the case name;
//    a `Choice` (a struct around such a variant) is written as its variant.
// Objects keep their members in byte order of the keys, so a dump of an encoded
// value is its canonical form.
//
// Record headers include only FieldList.hpp (and CodecDeclarations.hpp for a
// coder of their own); this header is for .cpp files and tests.

namespace vantely::coding {

inline constexpr const char* oneKeyFailureText = "Invalid number of keys found, expected one.";

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
JSON encode(const T& value) {
    return Codec<T>::encode(value);
}

template <class T>
T decode(const JSON& json) {
    return Codec<T>::decode(json);
}

[[noreturn]] void throwTypeMismatch(std::string_view expected, const JSON& found);

template <>
struct Codec<bool> {
    static JSON encode(bool value) { return value; }
    static bool decode(const JSON& json) {
        if (!json.is_boolean()) throwTypeMismatch("a boolean", json);
        return json.get<bool>();
    }
};

template <>
struct Codec<std::string> {
    static JSON encode(const std::string& value) { return value; }
    static std::string decode(const JSON& json) {
        if (!json.is_string()) throwTypeMismatch("a string", json);
        return json.get<std::string>();
    }
};

template <class T>
    requires std::integral<T> && (!std::same_as<T, bool>)
struct Codec<T> {
    static JSON encode(T value) { return value; }
    static T decode(const JSON& json) {
        if (json.is_number_unsigned()) {
            auto value = json.get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(value);
        } else if (json.is_number_integer()) {
            auto value = json.get<std::int64_t>();
            if (std::in_range<T>(value)) return static_cast<T>(value);
        } else {
            throwTypeMismatch("an integer", json);
        }
        throw DecodingError(DecodingErrorKind::dataCorrupted, "Number " + json.dump() + " does not fit.");
    }
};

/// Any JSON number; integers read as their value. JSON has no infinities or
/// NaN, so those cannot be encoded.
template <>
struct Codec<double> {
    static JSON encode(double value) {
        if (!std::isfinite(value)) throw EncodingError("A number that is not finite cannot be encoded.");
        return value;
    }
    static double decode(const JSON& json) {
        if (!json.is_number()) throwTypeMismatch("a number", json);
        return json.get<double>();
    }
};

template <>
struct Codec<UUID> {
    static JSON encode(const UUID& value) { return value.uppercaseText(); }
    static UUID decode(const JSON& json);
};

template <>
struct Codec<Bytes> {
    static JSON encode(const Bytes& value) { return base64Encode(value); }
    static Bytes decode(const JSON& json);
};

template <class T>
struct Codec<std::vector<T>> {
    static JSON encode(const std::vector<T>& values) {
        JSON array = JSON::array();
        for (const auto& value : values) array.push_back(Codec<T>::encode(value));
        return array;
    }
    static std::vector<T> decode(const JSON& json) {
        if (!json.is_array()) throwTypeMismatch("an array", json);
        std::vector<T> values;
        values.reserve(json.size());
        for (const auto& element : json) values.push_back(Codec<T>::decode(element));
        return values;
    }
};

template <NamedEnum E>
struct Codec<E> {
    static JSON encode(E value) { return std::string(caseName(value)); }
    static E decode(const JSON& json) {
        if (!json.is_string()) throwTypeMismatch("a case name", json);
        auto value = caseNamed<E>(json.get_ref<const std::string&>());
        if (!value)
            throw DecodingError(DecodingErrorKind::dataCorrupted,
                                "Cannot initialize from invalid case " + json.dump() + ".");
        return *value;
    }
};

// Records and enumerations with payload are coded by the shared loops of
// RecordCoding.cpp over small tables that point at the fields or name the
// cases: what a record instantiates is its table, and what a member type
// instantiates is a one-line coder, so coding a record costs little code in
// every file that does it.
namespace record_detail {

/// A field of a record being encoded; an absent optional has no `encode`.
struct FieldSource {
    std::string_view key;
    JSON (*encode)(const void* member);
    const void* member;
};

/// A field of a record being decoded into; an optional may be absent or null.
struct FieldTarget {
    std::string_view key;
    bool optional;
    void (*decode)(const JSON& json, void* member);
    void* member;
};

JSON encodeFields(std::initializer_list<FieldSource> fields);
void decodeFields(const JSON& object, std::initializer_list<FieldTarget> fields);

/// `{name: payload}`.
JSON encodeCase(std::string_view name, JSON payload);
/// Which of `names` is the one case key of `object`; none or several fail.
std::size_t chosenCase(const JSON& object, std::initializer_list<std::string_view> names);
/// Decodes the payload under `name` into `*value`, naming the case in a failure.
void decodeCase(const JSON& object, std::string_view name, void (*decode)(const JSON& payload, void* value), void* value);

template <class M>
JSON encodeMember(const void* member) {
    return Codec<M>::encode(*static_cast<const M*>(member));
}

template <class M>
void decodeMember(const JSON& json, void* member) {
    if constexpr (IsOptional<M>::value)
        static_cast<M*>(member)->emplace(Codec<typename M::value_type>::decode(json));
    else
        *static_cast<M*>(member) = Codec<M>::decode(json);
}

template <class T, class M>
FieldSource source(const T& value, const Field<T, M>& field) {
    const M& member = value.*field.member;
    if constexpr (IsOptional<M>::value) {
        if (!member) return {field.key, nullptr, nullptr};
        return {field.key, &encodeMember<typename M::value_type>, &*member};
    } else {
        return {field.key, &encodeMember<M>, &member};
    }
}

template <class T, class M>
FieldTarget target(T& value, const Field<T, M>& field) {
    return {field.key, IsOptional<M>::value, &decodeMember<M>, &(value.*field.member)};
}

template <class Value, class Case>
void decodeCaseInto(const JSON& payload, void* value) {
    static_cast<std::optional<Value>*>(value)->emplace(std::in_place_type<Case>, Codec<Case>::decode(payload));
}

}  // namespace record_detail

template <Record T>
struct Codec<T> {
    static JSON encode(const T& value) {
        return std::apply(
            [&](const auto&... fields) { return record_detail::encodeFields({record_detail::source(value, fields)...}); },
            T::codingFields());
    }

    static T decode(const JSON& json) {
        if (!json.is_object()) throwTypeMismatch("an object", json);
        T value{};
        std::apply(
            [&](const auto&... fields) { record_detail::decodeFields(json, {record_detail::target(value, fields)...}); },
            T::codingFields());
        return value;
    }
};

template <EnumCase... Cases>
struct Codec<std::variant<Cases...>> {
    using Value = std::variant<Cases...>;

    static JSON encode(const Value& value) {
        return std::visit(
            [](const auto& chosen) {
                using Case = std::decay_t<decltype(chosen)>;
                return record_detail::encodeCase(Case::caseName, Codec<Case>::encode(chosen));
            },
            value);
    }

    /// Keys that name no case are ignored; zero or several case keys are refused.
    static Value decode(const JSON& json) {
        static constexpr std::string_view names[] = {Cases::caseName...};
        static constexpr void (*decoders[])(const JSON&, void*) = {&record_detail::decodeCaseInto<Value, Cases>...};
        auto chosen = record_detail::chosenCase(json, {Cases::caseName...});
        std::optional<Value> decoded;
        record_detail::decodeCase(json, names[chosen], decoders[chosen], &decoded);
        return std::move(*decoded);
    }
};

template <Choice T>
struct Codec<T> {
    static JSON encode(const T& choice) { return Codec<typename T::Value>::encode(choice.value); }
    static T decode(const JSON& json) { return T{Codec<typename T::Value>::decode(json)}; }
};

/// Parses at most `maximumBytes` of JSON text into a typed value.
JSON parseBounded(std::string_view text, std::size_t maximumBytes);

template <class T>
T decodeJSON(std::string_view text, std::size_t maximumBytes) {
    return decode<T>(parseBounded(text, maximumBytes));
}

/// Compact text with members in byte order of their keys and "/" unescaped.
std::string dumpCanonical(const JSON& json);

template <class T>
auto canonicalJSON(const T& value) {
    return dumpCanonical(encode(value));
}

}  // namespace vantely::coding
