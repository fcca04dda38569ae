/*
 * Parses one HTTP response from stream pieces with a state machine held in state_. consume()
 * appends a piece to buffer_, and runSteps() repeats the step for the current state until one
 * needs more input: headStep() finds a whole head, readHead() interprets it, chooseFraming()
 * decides how the body is delimited and bodyStep() moves bytes into body_. cursor_ marks the first
 * unread byte, so steps advance it instead of erasing. finish() ends the stream, which is what
 * completes a read-until-close body. New errors go through fail(), which stores the Failed state
 * before raising.
 */
#include "UPnPCore/HTTPResponseParser.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "UPnPCore/UPnPText.hpp"

namespace vantely {
namespace {

using ParseKind = HTTPParseError::Kind;

constexpr std::int64_t compactionThreshold = 4096;
// Twelve digits stay below 10^12, so std::stoll in chooseFraming() cannot go out of range.
constexpr std::size_t maximumContentLengthDigits = 12;
// Eight hex digits give at most 4294967295, which fits the signed 64-bit size. Leading zeros
// count, so "000000001" is refused.
constexpr std::size_t maximumChunkSizeDigits = 8;

// Merges several lambdas into one callable, so std::visit picks a branch by the type of the active
// alternative.
template <class... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
// Clang 14 does not deduce an aggregate's template arguments.
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<int> hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

/// The pieces of `text` between commas, empty pieces dropped, each trimmed.
std::vector<std::string> commaSeparated(std::string_view text) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto piece = text.substr(0, comma);
        if (!piece.empty()) pieces.push_back(trimmedText(piece));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return pieces;
}

std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += values[i];
    }
    return text;
}

/// The size of a chunk-size line (RFC 9112 section 7.1), extensions ignored.
std::optional<std::int64_t> chunkSize(ByteView line) {
    auto text = textOf(line);
    // With no semicolon, find() returns npos and substr() keeps the whole line. "1A;x=y" leaves
    // "1A", which is 1 * 16 + 10 = 26.
    auto digits = trimmedText(text.substr(0, text.find(';')));
    if (digits.empty() || digits.size() > maximumChunkSizeDigits) return std::nullopt;
    std::int64_t size = 0;
    for (char c : digits) {
        auto value = hexValue(c);
        if (!value) return std::nullopt;
        size = size * 16 + *value;
    }
    return size;
}

}  // namespace

bool HTTPResponseParser::consume(ByteView piece) {
    if (auto* failed = std::get_if<Failed>(&state_)) raiseError(failed->error);
    if (isComplete()) return true;
    // Only the bytes that still fit the wire limit are taken: with a limit of 524288 and 524000
    // already read, a 500-byte piece contributes 288.
    auto room = std::max<std::int64_t>(0, limits_.maximumWireBytes - wireBytes_);
    auto accepted = std::min<std::int64_t>(room, static_cast<std::int64_t>(piece.size()));
    append(buffer_, piece.first(static_cast<std::size_t>(accepted)));
    wireBytes_ += accepted;
    runSteps();
    // Completion is tested before the cut-off, so a response that ends within the accepted bytes
    // succeeds even if the piece ran past the limit.
    if (isComplete()) return true;
    if (accepted == static_cast<std::int64_t>(piece.size())) return false;
    fail({ParseKind::messageTooLarge, {}});
}

HTTPResponse HTTPResponseParser::finish() {
    if (auto* failed = std::get_if<Failed>(&state_)) raiseError(failed->error);
    runSteps();
    // Only here does the end of input count as the end of the body; with any other framing, an
    // unfinished response is truncated.
    if (auto* body = std::get_if<Body>(&state_); body && std::holds_alternative<UntilClose>(body->framing))
        state_ = Complete{};
    if (!isComplete()) fail({ParseKind::truncated, {}});
    return built();
}

std::optional<HTTPResponse> HTTPResponseParser::response() const {
    if (!isComplete() || !status_) return std::nullopt;
    return built();
}

// Needs status_ to be set. Complete is reached only after readHead() has stored it, so callers
// check for completion first.
HTTPResponse HTTPResponseParser::built() const { return {status_->code, status_->reason, headers_, body_}; }

void HTTPResponseParser::runSteps() {
    bool progress = true;
    while (progress) {
        // The visitors take Head and Body by value because the steps assign state_ while they run,
        // which would destroy an alternative held by reference.
        progress = std::visit(Overloaded{
                                  [&](Head head) { return headStep(head.scanned); },
                                  [&](Body body) { return bodyStep(body.framing); },
                                  [&](const auto&) {
                                      buffer_.clear();
                                      cursor_ = 0;
                                      return false;
                                  },
                              },
                              state_);
    }
    compact();
}

bool HTTPResponseParser::headStep(std::int64_t scanned) {
    auto size = static_cast<std::int64_t>(buffer_.size());
    // The scan offset is relative to cursor_, so it stays valid when compact() moves the unread
    // bytes to the front.
    for (auto i = cursor_ + scanned; i < size; ++i) {
        if (buffer_[static_cast<std::size_t>(i)] != '\n') continue;
        std::int64_t end = 0;
        if (i + 1 < size && buffer_[static_cast<std::size_t>(i + 1)] == '\n')
            end = i + 2;
        else if (i + 2 < size && buffer_[static_cast<std::size_t>(i + 1)] == '\r' &&
                 buffer_[static_cast<std::size_t>(i + 2)] == '\n')
            end = i + 3;
        else
            continue;
        if (end - cursor_ > limits_.maximumHeaderBytes) fail({ParseKind::headersTooLarge, {}});
        auto head = ByteView(buffer_).subspan(static_cast<std::size_t>(cursor_), static_cast<std::size_t>(end - cursor_));
        cursor_ = end;
        readHead(head);
        return true;
    }
    if (available() > limits_.maximumHeaderBytes) fail({ParseKind::headersTooLarge, {}});
    // The end of a head is at most three bytes, LF CR LF, so its first LF may be among the last
    // two bytes seen. With 40 bytes ending in LF CR, the scan resumes at offset 38 and finds the
    // end once the next LF arrives.
    state_ = Head{std::max<std::int64_t>(0, available() - 2)};
    return false;
}

void HTTPResponseParser::readHead(ByteView head) {
    auto lines = splitLines(head);
    // Blank lines ahead of the status line are skipped.
    auto line = std::find_if(lines.begin(), lines.end(), [](ByteView each) { return !each.empty(); });
    std::optional<HTTPStatusLine> status;
    if (line != lines.end()) status = HTTPStatusLine::parse(*line++);
    if (!status) fail({ParseKind::malformedStatusLine, {}});
    HTTPHeaderFields fields;
    for (; line != lines.end(); ++line) {
        appendHeaderLine(*line, fields);
        if (static_cast<std::int64_t>(fields.size()) > limits_.maximumHeaderCount) fail({ParseKind::tooManyHeaders, {}});
    }
    // Must come before the test for codes below 200, which would otherwise skip 101 as an interim
    // response.
    if (status->code == 101) fail({ParseKind::unexpectedUpgrade, {}});
    if (status->code < 200) {
        // Counted before the comparison, so a limit of 4 lets four interim heads pass and fails on
        // the fifth. Their fields are discarded, and the fresh Head state starts scanning at the
        // next head.
        if (++interimResponses_ > limits_.maximumInterimResponses) fail({ParseKind::tooManyInterimResponses, {}});
        state_ = Head{};
        return;
    }
    HTTPHeaders headers(std::move(fields));
    if (auto coding = headers["content-encoding"]; coding && !asciiCaseInsensitiveEquals(*coding, "identity"))
        fail({ParseKind::unsupportedContentEncoding, *coding});
    status_ = std::move(status);
    headers_ = std::move(headers);
    // These statuses have no body, so the framing fields are not consulted; waiting for a body
    // they announce could stall until the connection closes.
    if (status_->code == 204 || status_->code == 304) {
        state_ = Complete{};
        return;
    }
    chooseFraming();
}

void HTTPResponseParser::chooseFraming() {
    if (auto encodings = headers_.values("transfer-encoding"); !encodings.empty()) {
        auto codings = commaSeparated(joined(encodings));
        // commaSeparated() drops empty pieces before trimming, so a piece of blanks only can still
        // come out empty.
        std::erase(codings, std::string());
        auto named = [](std::string_view name) {
            return [name](const std::string& coding) { return asciiCaseInsensitiveEquals(coding, name); };
        };
        auto nonIdentity = codings;
        std::erase_if(nonIdentity, named("identity"));
        // Chunked must be the one real coding and also the last one listed: "identity, chunked"
        // passes, while "chunked, identity" and "gzip, chunked" are refused. A list of identity
        // alone falls through to Content-Length.
        if (nonIdentity.size() == 1 && named("chunked")(nonIdentity.front()) && named("chunked")(codings.back())) {
            state_ = Body{ChunkSize{}};
            return;
        }
        if (!nonIdentity.empty()) fail({ParseKind::unsupportedTransferEncoding, joined(encodings)});
    }
    // Repeated equal lengths collapse into one, so "42, 42" is accepted. The comparison is by
    // text, so "42" and "042" conflict.
    std::vector<std::string> lengths;
    for (const auto& value : headers_.values("content-length"))
        for (auto& piece : commaSeparated(value))
            if (std::find(lengths.begin(), lengths.end(), piece) == lengths.end()) lengths.push_back(std::move(piece));
    if (lengths.size() > 1) fail({ParseKind::conflictingContentLength, {}});
    if (lengths.empty()) {
        state_ = Body{UntilClose{}};
        return;
    }
    const auto& text = lengths.front();
    if (text.empty() || text.size() > maximumContentLengthDigits || !std::all_of(text.begin(), text.end(), isDigit))
        fail({ParseKind::invalidContentLength, text});
    auto length = std::stoll(text);
    if (length > limits_.maximumBodyBytes) fail({ParseKind::bodyTooLarge, {}});
    if (length == 0)
        state_ = Complete{};
    else
        state_ = Body{ContentLength{length}};
}

bool HTTPResponseParser::bodyStep(Framing framing) {
    return std::visit(Overloaded{
                          [&](ContentLength length) {
                              // With 10 bytes remaining and 4 available, 4 are moved and the state
                              // keeps 6; returning false then stops the loop until more input
                              // arrives.
                              bool done = length.remaining <= available();
                              auto count = std::min(length.remaining, available());
                              appendBody(count);
                              state_ = done ? State{Complete{}} : State{Body{ContentLength{length.remaining - count}}};
                              return done;
                          },
                          [&](ChunkData chunk) {
                              bool done = chunk.remaining <= available();
                              auto count = std::min(chunk.remaining, available());
                              appendBody(count);
                              state_ = Body{done ? Framing{ChunkDataEnd{}} : Framing{ChunkData{chunk.remaining - count}}};
                              return done;
                          },
                          [&](ChunkSize) { return chunkSizeStep(); },
                          [&](ChunkDataEnd) { return chunkDataEndStep(); },
                          [&](UntilClose) {
                              appendBody(available());
                              return false;
                          },
                      },
                      framing);
}

bool HTTPResponseParser::chunkSizeStep() {
    auto unconsumed = ByteView(buffer_).subspan(static_cast<std::size_t>(cursor_));
    auto lineFeed = std::find(unconsumed.begin(), unconsumed.end(), std::uint8_t('\n'));
    if (lineFeed == unconsumed.end()) {
        // Checked without a line end too, so a line that never ends cannot keep growing the
        // buffer.
        if (available() > limits_.maximumChunkLineBytes) fail({ParseKind::chunkLineTooLong, {}});
        return false;
    }
    auto lineLength = lineFeed - unconsumed.begin();
    if (lineLength > limits_.maximumChunkLineBytes) fail({ParseKind::chunkLineTooLong, {}});
    auto size = chunkSize(unconsumed.first(static_cast<std::size_t>(lineLength)));
    if (!size) fail({ParseKind::malformedChunkSize, {}});
    cursor_ += lineLength + 1;
    // The zero-size chunk ends the response at once; trailer fields are not read, and runSteps()
    // clears what is left in the buffer.
    if (*size == 0) {
        state_ = Complete{};
        return true;
    }
    // The declared size is checked before its data arrives. With a limit of 262144 and 262000
    // bytes stored, a chunk of 200 fails because only 144 fit.
    if (*size > limits_.maximumBodyBytes - static_cast<std::int64_t>(body_.size())) fail({ParseKind::bodyTooLarge, {}});
    state_ = Body{ChunkData{*size}};
    return true;
}

bool HTTPResponseParser::chunkDataEndStep() {
    if (available() == 0) return false;
    auto next = buffer_[static_cast<std::size_t>(cursor_)];
    if (next == '\n') {
        ++cursor_;
    } else if (next == '\r') {
        // The LF may come in the next piece, so the CR stays unread until another byte shows what
        // follows it.
        if (available() == 1) return false;
        ++cursor_;
        if (buffer_[static_cast<std::size_t>(cursor_)] == '\n') ++cursor_;
    }
    state_ = Body{ChunkSize{}};
    return true;
}

void HTTPResponseParser::appendBody(std::int64_t count) {
    // Read-until-close bodies declare no size, so this is the check that bounds them.
    if (static_cast<std::int64_t>(body_.size()) + count > limits_.maximumBodyBytes) fail({ParseKind::bodyTooLarge, {}});
    auto from = buffer_.begin() + cursor_;
    body_.insert(body_.end(), from, from + count);
    cursor_ += count;
}

void HTTPResponseParser::compact() {
    auto size = static_cast<std::int64_t>(buffer_.size());
    if (cursor_ == size) {
        buffer_.clear();
        cursor_ = 0;
    } else if (cursor_ > compactionThreshold && cursor_ > size / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + cursor_);
        cursor_ = 0;
    }
}

void HTTPResponseParser::fail(HTTPParseError error) {
    state_ = Failed{error};
    // Swapping with an empty buffer releases the memory, which clear() would keep allocated.
    Bytes().swap(buffer_);
    Bytes().swap(body_);
    cursor_ = 0;
    raiseError(std::move(error));
}

}  // namespace vantely
