/*
 * Turns records and case objects into JSON and back, working from lists of fields that pair a key
 * with a member and a coding function. A case object is read in two steps: chosenCase finds which
 * listed name it holds, then decodeCase reads the payload under that name. Decoding failures gain
 * the key or case name as they pass outwards.
 */
#include "Platform/Coding/Codec.hpp"

namespace vantely::coding::record_detail {

JSON encodeFields(std::initializer_list<FieldSource> fields) {
    JSON object = JSON::object();
    for (const auto& field : fields)
        if (field.encode) object[std::string(field.key)] = field.encode(field.member);
    return object;
}

void decodeFields(const JSON& object, std::initializer_list<FieldTarget> fields) {
    for (const auto& field : fields) {
        auto found = object.find(field.key);
        // An optional field that is absent or null leaves its member as it was; a null in a
        // required field still goes to decode.
        if (field.optional && (found == object.end() || found->is_null())) continue;
        if (found == object.end())
            throw DecodingError(DecodingErrorKind::keyNotFound,
                                "No value associated with key \"" + std::string(field.key) + "\".");
        try {
            field.decode(*found, field.member);
        } catch (const DecodingError& error) {
            // Each nesting level puts its key in front, so the message reads as a path, "endpoint:
            // port: ...", while the kind stays the same.
            throw DecodingError(error.kind(), std::string(field.key) + ": " + error.what());
        }
    }
}

JSON encodeCase(std::string_view name, JSON payload) {
    JSON object = JSON::object();
    object[std::string(name)] = std::move(payload);
    return object;
}

std::size_t chosenCase(const JSON& object, std::initializer_list<std::string_view> names) {
    if (!object.is_object()) throwTypeMismatch("an object", object);
    std::size_t chosen = 0, caseKeys = 0, index = 0;
    for (auto name : names) {
        if (object.contains(name)) {
            chosen = index;
            ++caseKeys;
        }
        ++index;
    }
    // No match and two matches both fail, so the index returned is never ambiguous.
    if (caseKeys != 1) throw DecodingError(DecodingErrorKind::typeMismatch, oneKeyFailureText);
    return chosen;
}

void decodeCase(const JSON& object, std::string_view name, void (*decode)(const JSON& payload, void* value),
                void* value) {
    try {
        // The name must already be a key of the object, as chosenCase establishes.
        decode(*object.find(name), value);
    } catch (const DecodingError& error) {
        throw DecodingError(error.kind(), std::string(name) + ": " + error.what());
    }
}

}  // namespace vantely::coding::record_detail
