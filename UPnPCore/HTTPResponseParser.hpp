#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "Platform/Core/Bytes.hpp"
#include "UPnPCore/HTTPHeadLines.hpp"
#include "UPnPCore/HTTPResponse.hpp"
#include "UPnPCore/RaisedError.hpp"

// Reads exactly one HTTP/1.1 response from the pieces of a TCP stream, within
// the caller's limits whatever the split of the input. Framing: Content-Length,
// chunked (RFC 9112 section 7.1) and read-until-close; interim 1xx heads are
// skipped. Content codings other than identity, transfer codings other than
// chunked and protocol upgrades are refused. A failure is final: it drops the
// buffered bytes and every later call raises the same error.
//
// Feeding one byte at a time stays linear: the search for the end of a head
// resumes where the last one stopped, and consumed bytes are removed from the
// buffer only once they are many and most of it.

namespace vantely {

using HTTPParseFailure = Raised<HTTPParseError>;

class HTTPResponseParser {
public:
    explicit HTTPResponseParser(HTTPResponseLimits limits) : limits_(limits) {}

    /// Accepts the next piece; true once the response is complete (later
    /// pieces are then ignored). Throws HTTPParseFailure.
    bool consume(ByteView piece);
    /// Ends the input: the response, or HTTPParseFailure (`truncated` when it
    /// is incomplete and its body does not run until the end).
    HTTPResponse finish();

    bool isComplete() const { return std::holds_alternative<Complete>(state_); }
    std::optional<HTTPResponse> response() const;
    const HTTPResponseLimits& limits() const { return limits_; }

private:
    struct Head {
        std::int64_t scanned = 0;
    };
    struct ContentLength {
        std::int64_t remaining = 0;
    };
    struct ChunkData {
        std::int64_t remaining = 0;
    };
    struct ChunkSize {};
    struct ChunkDataEnd {};
    struct UntilClose {};
    using Framing = std::variant<ContentLength, ChunkData, ChunkSize, ChunkDataEnd, UntilClose>;
    struct Body {
        Framing framing;
    };
    struct Failed {
        HTTPParseError error;
    };
    struct Complete {};
    using State = std::variant<Head, Body, Failed, Complete>;

    void runSteps();
    bool headStep(std::int64_t scanned);
    void readHead(ByteView head);
    void chooseFraming();
    bool bodyStep(Framing framing);
    bool chunkSizeStep();
    bool chunkDataEndStep();
    void appendBody(std::int64_t count);
    std::int64_t available() const { return static_cast<std::int64_t>(buffer_.size()) - cursor_; }
    void compact();
    [[noreturn]] void fail(HTTPParseError error);
    HTTPResponse built() const;

    HTTPResponseLimits limits_;
    State state_ = Head{};
    std::optional<HTTPStatusLine> status_;
    HTTPHeaders headers_;
    Bytes body_;
    std::int64_t interimResponses_ = 0;
    std::int64_t wireBytes_ = 0;
    Bytes buffer_;
    std::int64_t cursor_ = 0;
};

}  // namespace vantely
