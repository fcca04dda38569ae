#include "Platform/Coding/Codec.hpp"

namespace vantely::coding {

void throwTypeMismatch(std::string_view expected, const JSON& found) {
    throw DecodingError(DecodingErrorKind::typeMismatch,
                        "Expected " + std::string(expected) + " but found " + found.type_name() + ".");
}

UUID Codec<UUID>::decode(const JSON& json) {
    if (!json.is_string()) throwTypeMismatch("a UUID string", json);
    auto id = UUID::parse(json.get_ref<const std::string&>());
    if (!id) throw DecodingError(DecodingErrorKind::dataCorrupted, "Attempted to decode UUID from invalid UUID string.");
    return *id;
}

Bytes Codec<Bytes>::decode(const JSON& json) {
    if (!json.is_string()) throwTypeMismatch("a base64 string", json);
    auto bytes = base64Decode(json.get_ref<const std::string&>());
    if (!bytes) throw DecodingError(DecodingErrorKind::dataCorrupted, "Encountered data is not valid Base64.");
    return std::move(*bytes);
}

JSON parseBounded(std::string_view text, std::size_t maximumBytes) {
    if (text.size() > maximumBytes)
        throw DecodingError(DecodingErrorKind::dataCorrupted,
                            "The document has " + std::to_string(text.size()) + " bytes, more than " +
                                std::to_string(maximumBytes) + ".");
    // The parser's own messages quote the input, which may hold a secret: say only where.
    auto notJSON = [](std::string_view where) {
        return DecodingError(DecodingErrorKind::dataCorrupted,
                             "The given data was not valid JSON" + std::string(where) + ".");
    };
    // The parser takes a NUL for the end of the input and would ignore what follows it.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        throw notJSON(" (byte " + std::to_string(nul + 1) + ")");
    try {
        return JSON::parse(text);
    } catch (const JSON::parse_error& error) {
        throw notJSON(" (byte " + std::to_string(error.byte) + ")");
    } catch (const JSON::exception&) {
        // For example a number too large for a double.
        throw notJSON("");
    }
}

std::string dumpCanonical(const JSON& json) {
    try {
        return json.dump(-1, ' ', false, JSON::error_handler_t::strict);
    } catch (const JSON::exception& error) {
        throw EncodingError(error.what());
    }
}

}  // namespace vantely::coding
