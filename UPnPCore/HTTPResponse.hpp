#pragma once

#include <cstdint>
#include <string>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "UPnPCore/HTTPHeaders.hpp"

namespace vantely {

/// One final HTTP/1.1 response, its body without chunked framing.
struct HTTPResponse {
    std::int64_t statusCode = 0;
    std::string reason;
    HTTPHeaders headers;
    Bytes body;

    bool operator==(const HTTPResponse&) const = default;
};

/// The bounds of everything the parser stores or accepts from one stream.
struct HTTPResponseLimits {
    std::int64_t maximumHeaderBytes = 0;
    std::int64_t maximumHeaderCount = 0;
    std::int64_t maximumBodyBytes = 0;
    std::int64_t maximumChunkLineBytes = 0;
    std::int64_t maximumWireBytes = 0;
    std::int64_t maximumInterimResponses = 0;

    /// What the gateway client reads every router response under.
    static constexpr HTTPResponseLimits gateway() { return {16384, 64, 262144, 256, 524288, 4}; }

    bool operator==(const HTTPResponseLimits&) const = default;
};

/// Why a response could not be read. `text` carries the offending value of
/// `invalidContentLength`, `unsupportedTransferEncoding` (all values joined
/// with ", ") and `unsupportedContentEncoding`; it is empty otherwise.
struct HTTPParseError {
    VANTELY_NESTED_ENUM(Kind, malformedStatusLine, headersTooLarge, tooManyHeaders, invalidContentLength,
                        conflictingContentLength, unsupportedTransferEncoding, unsupportedContentEncoding,
                        malformedChunkSize, chunkLineTooLong, bodyTooLarge, messageTooLarge, tooManyInterimResponses,
                        unexpectedUpgrade, truncated)

    Kind kind = Kind::malformedStatusLine;
    std::string text;

    bool operator==(const HTTPParseError&) const = default;
};

}  // namespace vantely
