#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The frames of a local service's connection: a big-endian u32 length of
// what follows, a u8 kind, a big-endian u32 request number, then one
// document. A reply carries its request's number, so answers that overtake
// earlier ones are still told apart; a pushed state carries 0.

namespace vantely::ipc {

enum class FrameKind : std::uint8_t {
    request = 1,
    reply = 2,
    pushedState = 3,
};

/// The length, kind and number before a document.
inline constexpr std::size_t frameHeaderBytes = 9;
/// The kind and number, which the length counts besides the document.
inline constexpr std::size_t framePrefixBytes = 5;

/// A frame to write: its header, and its document shared rather than copied,
/// so one pushed state can be queued for every connection.
struct OutboundFrame {
    std::array<std::uint8_t, frameHeaderBytes> header{};
    std::shared_ptr<const std::string> document;

    std::size_t size() const { return header.size() + document->size(); }
};

/// Throws std::length_error for a document whose length does not fit the
/// frame's u32 length.
OutboundFrame makeFrame(FrameKind kind, std::uint32_t number, std::shared_ptr<const std::string> document);

}  // namespace vantely::ipc
