/*
 * Cuts whole frames out of stream chunks that may begin and end anywhere. take fills the header
 * first, then beginDocument checks it and decides whether the document is kept, skipped or left
 * unread, and finishFrame hands over the result and readies the state for the next header.
 * headerFill_ and remaining_ hold the position between calls, so one frame may be spread over many
 * of them. A call returns at most one frame, so the caller repeats it while its view still holds
 * bytes.
 */
#include "Platform/IPC/FrameReader.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "Platform/IPC/IPCError.hpp"

namespace vantely::ipc {
namespace {

std::uint32_t bigEndianAt(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

bool isFrameKind(std::uint8_t kind) {
    return kind >= static_cast<std::uint8_t>(FrameKind::request) &&
           kind <= static_cast<std::uint8_t>(FrameKind::pushedState);
}

[[noreturn]] void illFormed(const char* what) { throw std::system_error(IPCError::illFormedFrame, what); }

}  // namespace

FrameReader::FrameReader(FrameLimits limits) : limits_(limits) {
    if (limits.maximumDrainedDocumentBytes < limits.maximumDocumentBytes)
        throw std::invalid_argument("the drained limit of frames is below the kept one");
}

std::optional<ReceivedFrame> FrameReader::take(ByteView& bytes) {
    if (abandoned_ && !bytes.empty()) illFormed("bytes after a document left unread");
    while (!bytes.empty()) {
        if (headerFill_ < header_.size()) {
            std::size_t taken = std::min(bytes.size(), header_.size() - headerFill_);
            std::copy_n(bytes.begin(), taken, header_.begin() + static_cast<std::ptrdiff_t>(headerFill_));
            headerFill_ += taken;
            bytes = bytes.subspan(taken);
            // The length alone condemns a frame: no need to wait for the rest.
            if (headerFill_ >= 4 && bigEndianAt(header_.data()) < framePrefixBytes)
                illFormed("a frame shorter than its header");
            if (headerFill_ < header_.size()) continue;
            beginDocument();
        } else {
            std::size_t taken = std::min(bytes.size(), remaining_);
            if (keeping_) document_.append(reinterpret_cast<const char*>(bytes.data()), taken);
            remaining_ -= taken;
            bytes = bytes.subspan(taken);
        }
        // Tested after the header step too, because a frame of length 5 has an empty document and
        // is complete without another byte.
        if (headerFill_ == header_.size() && remaining_ == 0) return finishFrame();
    }
    return std::nullopt;
}

void FrameReader::beginDocument() {
    // Cannot wrap below zero, since take has already refused lengths under 5; a length of 25
    // leaves a document of 20 bytes.
    std::size_t length = bigEndianAt(header_.data()) - framePrefixBytes;
    if (!isFrameKind(header_[4])) illFormed("a frame of no known kind");
    keeping_ = length <= limits_.maximumDocumentBytes;
    if (!keeping_ && limits_.leaveOversizedUnread) {
        abandoned_ = true;
        // With nothing remaining, take finishes this frame at once, without a document; abandoned_
        // stays set, so any later byte throws.
        remaining_ = 0;
        return;
    }
    if (length > limits_.maximumDrainedDocumentBytes) illFormed("a frame longer than any document may be");
    remaining_ = length;
    document_.clear();
    if (keeping_) document_.reserve(length);
}

ReceivedFrame FrameReader::finishFrame() {
    ReceivedFrame frame{static_cast<FrameKind>(header_[4]), bigEndianAt(header_.data() + 5), std::nullopt};
    if (keeping_) frame.document = std::move(document_);
    document_ = std::string();
    headerFill_ = 0;
    keeping_ = false;
    return frame;
}

}  // namespace vantely::ipc
