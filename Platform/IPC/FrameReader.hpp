#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Core/Bytes.hpp"
#include "Platform/IPC/Frame.hpp"

// Frames out of a byte stream, read incrementally with a bound: a document
// up to the kept limit is returned, one up to the drained limit is read past
// without being kept (the sender still learns, by its number, that it was
// too long), and anything else breaks the framing. So what one connection
// can make the reader hold is the kept limit and a header. A channel that
// answers an oversized document without reading it at all has it reported
// on its header alone, and then reads nothing more of the stream.

namespace vantely::ipc {

struct FrameLimits {
    std::size_t maximumDocumentBytes = 0;
    /// At least maximumDocumentBytes.
    std::size_t maximumDrainedDocumentBytes = 0;
    /// A longer document than maximumDocumentBytes, of any length, is
    /// reported as soon as its header is complete and left unread; the
    /// stream cannot be read on after it. The drained limit then plays no part.
    bool leaveOversizedUnread = false;
};

struct ReceivedFrame {
    FrameKind kind = FrameKind::request;
    std::uint32_t number = 0;
    /// Nothing: longer than maximumDocumentBytes, drained or left unread.
    std::optional<std::string> document;
};

class FrameReader {
public:
    explicit FrameReader(FrameLimits limits);

    /// Takes bytes of the stream from the front of `bytes` up to the end of
    /// the next frame, and returns that frame once it is complete (nothing:
    /// `bytes` is used up). So the frames before a broken one are handled
    /// before it ends the stream. Throws
    /// std::system_error(IPCError::illFormedFrame) for a length below 5, a
    /// document over the drained limit, a kind of no frame, or bytes after a
    /// document left unread; the stream cannot be read on after that.
    std::optional<ReceivedFrame> take(ByteView& bytes);

    /// Whether part of a frame has been taken and the rest has not.
    bool midFrame() const { return headerFill_ > 0 && !abandoned_; }

private:
    /// Checks the header once it is complete and starts its document.
    void beginDocument();
    /// The frame whose document has been read (or drained) to its end.
    ReceivedFrame finishFrame();

    FrameLimits limits_;
    std::array<std::uint8_t, frameHeaderBytes> header_{};
    std::size_t headerFill_ = 0;
    /// Document bytes of the current frame not read yet.
    std::size_t remaining_ = 0;
    bool keeping_ = false;
    /// A document was left unread: the stream's framing is lost.
    bool abandoned_ = false;
    std::string document_;
};

}  // namespace vantely::ipc
