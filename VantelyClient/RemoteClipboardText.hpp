#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "VantelyClient/RedactedPrinting.hpp"

namespace vantely {

/// Text bound for or received from the remote clipboard, at most
/// `maximumUTF8Bytes` long. It prints only its type name.
class RemoteClipboardText {
public:
    static constexpr std::size_t maximumUTF8Bytes = 32768;

    /// The text unchanged (empty text too); fails with
    /// `Failure<RemoteClipboardActionError>` `tooLarge` when it is longer
    /// than `maximumUTF8Bytes`.
    static RemoteClipboardText create(std::string text);

    const std::string& text() const { return text_; }

private:
    explicit RemoteClipboardText(std::string text) : text_(std::move(text)) {}

    std::string text_;
};

VANTELY_REDACTED_PRINTERS(RemoteClipboardText)

}  // namespace vantely
