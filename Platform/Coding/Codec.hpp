#pragma once

#include <concepts>
#include <cstdint>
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

template <Record T>
struct Codec<T> {
    static JSON encode(const T& value) {
        JSON object = JSON::object();
        std::apply([&](const auto&... fields) { (encodeField(object, value, fields), ...); }, T::codingFields());
        return object;
    }

    static T decode(const JSON& json) {
        if (!json.is_object()) throwTypeMismatch("an object", json);
        T value{};
        std::apply([&](const auto&... fields) { (decodeField(json, value, fields), ...); }, T::codingFields());
        return value;
    }

private:
    template <class M>
    static void encodeField(JSON& object, const T& value, const Field<T, M>& field) {
        const M& member = value.*field.member;
        if constexpr (IsOptional<M>::value) {
            if (member) object[std::string(field.key)] = Codec<typename M::value_type>::encode(*member);
        } else {
            object[std::string(field.key)] = Codec<M>::encode(member);
        }
    }

    template <class M>
    static void decodeField(const JSON& object, T& value, const Field<T, M>& field) {
        auto found = object.find(field.key);
        if constexpr (IsOptional<M>::value) {
            if (found == object.end() || found->is_null()) return;
            value.*field.member = decodeMember<typename M::value_type>(*found, field.key);
        } else {
            if (found == object.end())
                throw DecodingError(DecodingErrorKind::keyNotFound,
                                    "No value associated with key \"" + std::string(field.key) + "\".");
            value.*field.member = decodeMember<M>(*found, field.key);
        }
    }

    template <class M>
    static M decodeMember(const JSON& json, std::string_view key) {
        try {
            return Codec<M>::decode(json);
        } catch (const DecodingError& error) {
            throw DecodingError(error.kind(), std::string(key) + ": " + error.what());
        }
    }
};

template <EnumCase... Cases>
struct Codec<std::variant<Cases...>> {
    using Value = std::variant<Cases...>;

    static JSON encode(const Value& value) {
        return std::visit(
            [](const auto& chosen) {
                using Case = std::decay_t<decltype(chosen)>;
                JSON object = JSON::object();
                object[std::string(Case::caseName)] = Codec<Case>::encode(chosen);
                return object;
            },
            value);
    }

    static Value decode(const JSON& json) {
        if (!json.is_object()) throwTypeMismatch("an object", json);
        std::optional<Value> decoded;
        std::size_t caseKeys = 0;
        // Keys that name no case are ignored; zero or several case keys are refused.
        (countCase<Cases>(json, caseKeys), ...);
        if (caseKeys != 1) throw DecodingError(DecodingErrorKind::typeMismatch, oneKeyFailureText);
        (decodeCase<Cases>(json, decoded), ...);
        return std::move(*decoded);
    }

private:
    template <class Case>
    static void countCase(const JSON& json, std::size_t& count) {
        if (json.contains(Case::caseName)) ++count;
    }

    template <class Case>
    static void decodeCase(const JSON& json, std::optional<Value>& decoded) {
        auto found = json.find(Case::caseName);
        if (found == json.end()) return;
        try {
            decoded.emplace(Codec<Case>::decode(*found));
        } catch (const DecodingError& error) {
            throw DecodingError(error.kind(), std::string(Case::caseName) + ": " + error.what());
        }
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
