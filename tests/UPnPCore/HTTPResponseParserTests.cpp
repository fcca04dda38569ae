/*
 * Checks an incremental HTTP response parser: which responses it accepts, which error it reports
 * for the others, and that its limits apply exactly. Input goes in through consume, which returns
 * true once the response is complete; finish then returns the response or raises the error, and
 * also settles bodies that run until the connection closes. parsedResponse wraps this sequence and
 * turns both results into an Outcome, so tables can compare them by value. The tables run with
 * several piece sizes, because the result must not depend on how the bytes arrive.
 */
#include <gtest/gtest.h>

#include <variant>

#include "RaisedErrorOf.hpp"
#include "UPnPCore/HTTPResponseParser.hpp"

namespace vantely {
namespace {

using Kind = HTTPParseError::Kind;
using Outcome = std::variant<HTTPResponse, HTTPParseError>;

// In order: 64 bytes of head, 3 header fields, 16 bytes of body, 8 bytes of chunk line, 256 bytes
// for the whole message and 2 interim responses. The inputs of the limit tests are sized to these
// numbers.
constexpr HTTPResponseLimits smallResponseLimits{64, 3, 16, 8, 256, 2};

/// Feeds `input` in pieces of `pieceSize` bytes (all at once for 0), then finishes.
Outcome parsedResponse(std::string_view input, std::size_t pieceSize, HTTPResponseLimits limits = HTTPResponseLimits::gateway()) {
    HTTPResponseParser parser(limits);
    try {
        auto bytes = viewOf(input);
        // The lower bound of 1 keeps the step from being 0 for empty input. The loop then does not
        // run at all and finish alone decides, reporting a truncated response.
        auto step = pieceSize == 0 ? std::max<std::size_t>(bytes.size(), 1) : pieceSize;
        // The last piece is cut to what remains: 40 bytes in steps of 7 end with a piece of 5. The
        // loop stops at the first true from consume, so later pieces are not fed to a complete
        // parser.
        for (std::size_t offset = 0; offset < bytes.size(); offset += step)
            if (parser.consume(bytes.subspan(offset, std::min(step, bytes.size() - offset)))) break;
        // A body without a length or chunks ends with the connection, so it becomes complete here
        // and not in consume. Other unfinished input fails here as truncated.
        return parser.finish();
    } catch (const HTTPParseFailure& failure) {
        return failure.error();
    }
}

HTTPResponse responseOf(std::int64_t code, std::string reason, HTTPHeaderFields fields, std::string_view body) {
    return {code, std::move(reason), HTTPHeaders(std::move(fields)), bytesOf(body)};
}

HTTPParseError parseError(Kind kind, std::string text = {}) { return {kind, std::move(text)}; }

struct ParserCase {
    const char* label;
    std::string input;
    // An expected error is compared with its text as well. For a repeated header the text is the
    // joined list, as in "chunked, chunked".
    Outcome outcome;
    // Rows that leave this out run with the gateway limits; the row on too many fields and an
    // upgrade uses the small ones.
    HTTPResponseLimits limits = HTTPResponseLimits::gateway();
};

// Writes one field more than count, because Content-Length is added at the end: 64 gives 65
// fields.
std::string headWithFields(int count) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < count; ++i) head += "X" + std::to_string(i) + ": v\r\n";
    return head + "Content-Length: 0\r\n\r\n";
}

// Framing rules in the rows: chunk extensions are ignored, the line end after chunk data may be
// missing, and the "0" line completes the response without waiting for trailers. Repeated lengths
// must agree as text, so "1" and "1, 1" pass while "5, 05" conflicts. A length of 13 digits is
// refused whatever its value, and so is a chunk size of nine hex digits. Status 204 and 304 have
// no body, even with a Content-Length of 5.
const std::vector<ParserCase>& parserCases() {
    // Built once by a lambda that is called on the spot, because one row needs a loop to create
    // its fields and cannot be part of the initializer list.
    static const std::vector<ParserCase> all = [] {
        // One empty line may precede the status line, two may not. Interim heads are skipped along
        // with their fields, up to four under the gateway limits, but 101 fails as an upgrade.
        // Content-Encoding is judged before Content-Length, so the gzip row reports the coding and
        // not the bad length "x". Header lines without a colon or a name are dropped, as is a
        // folded line before the first field; a later folded line is joined to its field with one
        // space, giving "1 two".
        std::vector<ParserCase> c{
            {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
             responseOf(200, "OK", {{"Content-Length", "5"}}, "hello")},
            {"LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", responseOf(200, "OK", {{"Content-Length", "2"}}, "hi")},
            {"mixed line ends", "HTTP/1.1 200 OK\r\nA: 1\nContent-Length: 2\n\r\nhi",
             responseOf(200, "OK", {{"A", "1"}, {"Content-Length", "2"}}, "hi")},
            {"one empty line before the status line", "\r\nHTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n",
             responseOf(200, "OK", {{"Content-Length", "0"}}, "")},
            {"two empty lines before the status line", "\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", parseError(Kind::malformedStatusLine)},
            {"until close", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nall of it", responseOf(200, "OK", {{"Server", "x"}}, "all of it")},
            {"no reason, two spaces", "HTTP/1.1  200\r\nContent-Length: 0\r\n\r\n", responseOf(200, "", {{"Content-Length", "0"}}, "")},
            {"lower-case version", "http/1.1 200 OK\r\n\r\n", parseError(Kind::malformedStatusLine)},
            {"four-digit code", "HTTP/1.1 2000 OK\r\n\r\n", parseError(Kind::malformedStatusLine)},
            {"code 099", "HTTP/1.1 099 OK\r\n\r\n", parseError(Kind::malformedStatusLine)},
            {"code 600", "HTTP/1.1 600 OK\r\n\r\n", parseError(Kind::malformedStatusLine)},
            {"code followed by a letter", "HTTP/1.1 200OK\r\n\r\n", parseError(Kind::malformedStatusLine)},
            {"no space after the version", "HTTP/1.1\r\n\r\n", parseError(Kind::malformedStatusLine)},
            {"interim then final", "HTTP/1.1 100 Continue\r\nA: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
             responseOf(200, "OK", {{"Content-Length", "1"}}, "x")},
            {"switching protocols", "HTTP/1.1 101 Switching\r\n\r\n", parseError(Kind::unexpectedUpgrade)},
            {"content coding identity", "HTTP/1.1 200 OK\r\nContent-Encoding: IDENTITY\r\nContent-Length: 0\r\n\r\n",
             responseOf(200, "OK", {{"Content-Encoding", "IDENTITY"}, {"Content-Length", "0"}}, "")},
            {"content coding gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: x\r\n\r\n",
             parseError(Kind::unsupportedContentEncoding, "gzip")},
            {"empty content coding", "HTTP/1.1 200 OK\r\nContent-Encoding:\r\n\r\n", parseError(Kind::unsupportedContentEncoding, "")},
            {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n",
             responseOf(200, "OK", {{"Transfer-Encoding", "chunked"}}, "hello world")},
            {"Chunked after identity", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity, Chunked\r\n\r\n1\nx\n0\n",
             responseOf(200, "OK", {{"Transfer-Encoding", "identity, Chunked"}}, "x")},
            {"chunk data without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab3\r\ncde\r\n0\r\n",
             responseOf(200, "OK", {{"Transfer-Encoding", "chunked"}}, "abcde")},
            {"the last chunk completes without trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nTrailer: x",
             responseOf(200, "OK", {{"Transfer-Encoding", "chunked"}}, "")},
            {"chunked then identity", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\n\r\n",
             parseError(Kind::unsupportedTransferEncoding, "chunked, identity")},
            {"gzip then chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
             parseError(Kind::unsupportedTransferEncoding, "gzip, chunked")},
            {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
             parseError(Kind::unsupportedTransferEncoding, "chunked, chunked")},
            {"identity alone falls back to the length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 1\r\n\r\nx",
             responseOf(200, "OK", {{"Transfer-Encoding", "identity"}, {"Content-Length", "1"}}, "x")},
            {"nine hex digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n000000001\r\nx\r\n0\r\n\r\n",
             parseError(Kind::malformedChunkSize)},
            {"no hex digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n;x\r\n", parseError(Kind::malformedChunkSize)},
            {"a non-hex size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\ng\r\n", parseError(Kind::malformedChunkSize)},
            {"the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1, 1\r\n\r\nx",
             responseOf(200, "OK", {{"Content-Length", "1"}, {"Content-Length", "1, 1"}}, "x")},
            {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", parseError(Kind::conflictingContentLength)},
            {"a leading zero differs", "HTTP/1.1 200 OK\r\nContent-Length: 5, 05\r\n\r\n", parseError(Kind::conflictingContentLength)},
            {"a sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", parseError(Kind::invalidContentLength, "+5")},
            {"an inner blank", "HTTP/1.1 200 OK\r\nContent-Length: 1 2\r\n\r\n", parseError(Kind::invalidContentLength, "1 2")},
            {"a letter", "HTTP/1.1 200 OK\r\nContent-Length: 1a\r\n\r\n", parseError(Kind::invalidContentLength, "1a")},
            {"13 digits", "HTTP/1.1 200 OK\r\nContent-Length: 0000000000001\r\n\r\n",
             parseError(Kind::invalidContentLength, "0000000000001")},
            {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\ntrailing", responseOf(200, "OK", {{"Content-Length", "0"}}, "")},
            {"a length beyond the body limit", "HTTP/1.1 200 OK\r\nContent-Length: 262145\r\n\r\n", parseError(Kind::bodyTooLarge)},
            {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n",
             responseOf(204, "No Content", {{"Content-Length", "5"}}, "")},
            {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", responseOf(304, "Not Modified", {}, "")},
            {"bytes after a complete response", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP/1.1 500 No\r\n\r\n",
             responseOf(200, "OK", {{"Content-Length", "1"}}, "x")},
            {"truncated head", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n", parseError(Kind::truncated)},
            {"truncated length body", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", parseError(Kind::truncated)},
            {"truncated chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab", parseError(Kind::truncated)},
            {"empty input", "", parseError(Kind::truncated)},
            {"header lines ignored or folded", "HTTP/1.1 200 OK\r\n folded first\r\nno colon\r\n: empty name\r\nA: 1\r\n \t two  \r\nContent-Length: 0\r\n\r\n",
             responseOf(200, "OK", {{"A", "1 two"}, {"Content-Length", "0"}}, "")},
            {"too many interim heads", "HTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 A\r\n\r\nHTTP/1.1 103 A\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
             parseError(Kind::tooManyInterimResponses)},
            {"four interim heads", "HTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 A\r\n\r\nHTTP/1.1 102 A\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
             responseOf(200, "OK", {{"Content-Length", "0"}}, "")},
            {"65 fields", headWithFields(64), parseError(Kind::tooManyHeaders)},
            {"too many fields wins over an upgrade", "HTTP/1.1 101 X\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n",
             parseError(Kind::tooManyHeaders), smallResponseLimits},
        };
        // Repeats the fields that headWithFields(63) writes, in the same order: X0 to X62 and then
        // Content-Length, 64 in all. That count is accepted, while the row with 65 fields fails.
        HTTPHeaderFields fields;
        for (int i = 0; i < 63; ++i) fields.push_back({"X" + std::to_string(i), "v"});
        fields.push_back({"Content-Length", "0"});
        c.push_back({"64 fields", headWithFields(63), responseOf(200, "OK", fields, "")});
        return c;
    }();
    return all;
}

// Single bytes split each line end, chunk size and header name, and pieces of 7 put the breaks at
// other places. The expected outcome is the same for the three runs, errors included.
TEST(HTTPResponseParser, ReadsEachCaseTheSameWholeAndOneByteAtATime) {
    for (const auto& c : parserCases()) {
        EXPECT_EQ(parsedResponse(c.input, 0, c.limits), c.outcome) << c.label << " (whole)";
        EXPECT_EQ(parsedResponse(c.input, 1, c.limits), c.outcome) << c.label << " (byte by byte)";
        EXPECT_EQ(parsedResponse(c.input, 7, c.limits), c.outcome) << c.label << " (pieces of 7)";
    }
}

// Each limit is tested with an input that just meets it and one that exceeds it. The rows record
// just the kind of error, or nothing when any response will do.
TEST(HTTPResponseParser, HonoursEachLimitExactlyMetAndOneOver) {
    // Heads of exactly 64 bytes, the last empty line included, and of 65.
    std::string head64 = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX: " + std::string(64 - 43, 'a') + "\r\n\r\n";
    // The fixed parts take 43 bytes: 17 for the status line, 19 for the length field, 3 for "X: "
    // and 4 for the final line ends. That leaves 21 letters of padding to reach 64.
    ASSERT_EQ(head64.size(), 64u);
    std::string head65 = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX: " + std::string(65 - 43, 'a') + "\r\n\r\n";
    // The carriage return counts towards the limit: "1;abcde" is 7 bytes and the return makes 8.
    // The chunk data "x" is followed directly by the last chunk.
    std::string chunkLine8 = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;abcde\r\nx0\r\n";  // 8 bytes before the LF
    // One more letter in the extension makes 9 bytes. The row with "123456789" shows that the
    // limit also applies before any line feed has arrived.
    std::string chunkLine9 = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;abcdef\r\nx0\r\n";
    struct Limit {
        const char* label;
        std::string input;
        // Empty when the input has to be accepted. Limits on announced sizes apply early: a length
        // of 17, or a chunk of 9 after one of 8, fails with no further body bytes sent.
        std::optional<Kind> failure;
    } limits[] = {
        {"head at the limit", head64, std::nullopt},
        {"head one over", head65, Kind::headersTooLarge},
        {"no end of head within the limit", "HTTP/1.1 200 OK\r\n" + std::string(60, 'a'), Kind::headersTooLarge},
        {"three fields", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nContent-Length: 0\r\n\r\n", std::nullopt},
        {"four fields", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\nContent-Length: 0\r\n\r\n", Kind::tooManyHeaders},
        {"body at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'b'), std::nullopt},
        {"length one over", "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n", Kind::bodyTooLarge},
        {"until-close body at the limit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(16, 'b'), std::nullopt},
        {"until-close body one over", "HTTP/1.1 200 OK\r\n\r\n" + std::string(17, 'b'), Kind::bodyTooLarge},
        {"chunks at the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n8\r\n12345678\r\n0\r\n",
         std::nullopt},
        {"a chunk one over", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n9\r\n", Kind::bodyTooLarge},
        {"chunk line at the limit", chunkLine8, std::nullopt},
        {"chunk line one over", chunkLine9, Kind::chunkLineTooLong},
        {"chunk line one over without its line feed", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n123456789",
         Kind::chunkLineTooLong},
        {"two interim heads", "HTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 A\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", std::nullopt},
        {"three interim heads", "HTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 A\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
         Kind::tooManyInterimResponses},
    };
    for (const auto& c : limits) {
        // A piece size of 0 feeds the whole input at once.
        for (std::size_t piece : {0, 1, 3}) {
            auto outcome = parsedResponse(c.input, piece, smallResponseLimits);
            if (c.failure) {
                // ASSERT is needed before std::get, which would throw if the outcome held a
                // response.
                ASSERT_TRUE(std::holds_alternative<HTTPParseError>(outcome)) << c.label << " in pieces of " << piece;
                EXPECT_EQ(std::get<HTTPParseError>(outcome).kind, *c.failure) << c.label << " in pieces of " << piece;
            } else {
                EXPECT_TRUE(std::holds_alternative<HTTPResponse>(outcome)) << c.label << " in pieces of " << piece;
            }
        }
    }
}

// This limit counts the bytes of the message as they arrive, head included, and is separate from
// the body limit, which is wide enough here not to interfere.
TEST(HTTPResponseParser, AcceptsNoMoreThanTheWireLimit) {
    HTTPResponseLimits limits{1024, 8, 1024, 16, 48, 1};
    std::string complete = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";  // 40 bytes
    // The response is complete after 40 bytes, within the limit of 48. The 100 surplus bytes come
    // after its end, so they do not count as an overrun.
    HTTPResponseParser fits(limits);
    EXPECT_TRUE(fits.consume(viewOf(complete + std::string(100, 'x'))));
    EXPECT_EQ(fits.finish().body, bytesOf("ok"));

    // The head takes 40 bytes, so 8 bytes of the announced 100 fit before the limit of 48 is
    // reached. The body limit of 1024 would have allowed them all.
    HTTPResponseParser overflows(limits);
    auto body = std::string(100, 'x');
    auto tooLong = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body;
    auto raised = testing::raisedErrorOf<HTTPParseError>([&] { overflows.consume(viewOf(tooLong)); });
    EXPECT_EQ(raised, parseError(Kind::messageTooLarge));
    // finish repeats the first error and does not report a truncated response, although the body
    // is incomplete.
    auto again = testing::raisedErrorOf<HTTPParseError>([&] { overflows.finish(); });
    EXPECT_EQ(again, parseError(Kind::messageTooLarge));
}

// Both end states are final. A failed parser answers later calls with its first error, and a
// complete one keeps its response.
TEST(HTTPResponseParser, StaysFailedOrCompleteOnceThere) {
    HTTPResponseParser parser(HTTPResponseLimits::gateway());
    // An error has to be raised for the dereference to be valid, and the one for an upgrade
    // carries no text.
    EXPECT_FALSE(testing::raisedErrorOf<HTTPParseError>([&] { parser.consume(viewOf("HTTP/1.1 101 X\r\n\r\n")); })
                     ->text.size());
    // The input is a valid head by itself, but it is refused because the parser has already
    // failed.
    auto later = testing::raisedErrorOf<HTTPParseError>([&] { parser.consume(viewOf("HTTP/1.1 200 OK\r\n\r\n")); });
    EXPECT_EQ(later, parseError(Kind::unexpectedUpgrade));
    EXPECT_FALSE(parser.response());

    HTTPResponseParser complete(HTTPResponseLimits::gateway());
    EXPECT_FALSE(complete.isComplete());
    EXPECT_TRUE(complete.consume(viewOf("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")));
    EXPECT_TRUE(complete.isComplete());
    // Returns true again and ignores the bytes, so the stored response stays as it was and finish
    // returns that same response.
    EXPECT_TRUE(complete.consume(viewOf("garbage")));
    EXPECT_EQ(complete.response()->statusCode, 200);
    EXPECT_EQ(complete.finish(), *complete.response());
}

}  // namespace
}  // namespace vantely
