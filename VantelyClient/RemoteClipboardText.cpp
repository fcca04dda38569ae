/*
 * Checks a text's length before wrapping it, and defines its redacted printers.
 */
#include "VantelyClient/RemoteClipboardText.hpp"

#include <ostream>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyClient/RemoteClipboardActionError.hpp"

namespace vantely {

RemoteClipboardText RemoteClipboardText::create(std::string text) {
    // The limit counts bytes, not characters: 32768 pass, 32769 throw.
    if (text.size() > maximumUTF8Bytes) throw Failure(RemoteClipboardActionError::tooLarge);
    return RemoteClipboardText(std::move(text));
}

VANTELY_DEFINE_REDACTED_PRINTERS(RemoteClipboardText)

}  // namespace vantely
