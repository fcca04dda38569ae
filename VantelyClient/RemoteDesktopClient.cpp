/*
 * Supplies the bodies a session inherits for the operations it does not override. Asynchronous
 * refusals share one template that fixes the result type and the error enumeration, while
 * synchronous ones throw straight into the caller. The resize that takes a scale is the one
 * default that calls another operation: it goes back through the virtual scale-less overload, so
 * an adopter's own resize is reached.
 */
#include "VantelyClient/RemoteDesktopClient.hpp"

#include <utility>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "VantelyClient/RemoteAudioActionError.hpp"
#include "VantelyClient/RemoteClipboardActionError.hpp"
#include "VantelyClient/RemoteDisplayActionError.hpp"
#include "VantelyClipboard/RemoteClipboardTransferError.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"

// The defaults of the optional operations, for a session without the
// feature. They never touch the session's state; the asynchronous ones act
// on the main executor like every operation of the client.

namespace vantely {

namespace {

namespace asio = runtime::asio;

// Neither parameter can be deduced, so callers name both. Result only shapes the awaitable, since
// no value is ever produced.
template <class Result, class Error>
asio::awaitable<Result> unsupportedOnMainActor() {
    // The lambda has no co_await or co_return, so it is a plain function and not a coroutine: it
    // throws when it is called, before an awaitable exists.
    return runtime::MainActor::run([]() -> asio::awaitable<Result> { throw Failure<Error>(Error::unsupported); });
}

// The co_return is what makes the empty lambda a coroutine; without it the body would end without
// returning the awaitable it promises.
asio::awaitable<void> nothingOnMainActor() {
    return runtime::MainActor::run([]() -> asio::awaitable<void> { co_return; });
}

using Outcomes = RemoteDesktopClient::FileItemOutcomes;

}  // namespace

void RemoteDesktopClient::synchronousHookA() {}

void RemoteDesktopClient::synchronousHookB() {}

// Null stands for an absent sink, so callers test the pointer before sending input.
std::shared_ptr<RemoteInputSink> RemoteDesktopClient::inputSink() const { return nullptr; }

// Not a coroutine: the failure leaves the call itself, and there is nothing to await.
void RemoteDesktopClient::setAudioEnabled(bool, RemoteConnectionID) {
    throw Failure<RemoteAudioActionError>(RemoteAudioActionError::unsupported);
}

asio::awaitable<RemoteClipboardMetadata> RemoteDesktopClient::inspectRemoteClipboard(RemoteConnectionID) {
    return unsupportedOnMainActor<RemoteClipboardMetadata, RemoteClipboardTransferError>();
}

asio::awaitable<void> RemoteDesktopClient::asynchronousHookA() { return nothingOnMainActor(); }

// The two text operations fail with the action error, whereas inspection and content transfers use
// the transfer error. A handler for one Failure type does not catch the other.
asio::awaitable<void> RemoteDesktopClient::sendClipboardText(RemoteClipboardText, RemoteConnectionID) {
    return unsupportedOnMainActor<void, RemoteClipboardActionError>();
}

RemoteClipboardText RemoteDesktopClient::receivedClipboardText(RemoteConnectionID) {
    throw Failure<RemoteClipboardActionError>(RemoteClipboardActionError::unsupported);
}

// The refusal is thrown for the whole batch and not returned as an outcome per item, so even an
// empty list fails. The progress handler is never called.
asio::awaitable<Outcomes> RemoteDesktopClient::sendItems(std::vector<RemoteTransferItem>, RemoteConnectionID,
                                                         RemoteFileTreeLimits, FileBatchProgressHandler) {
    return unsupportedOnMainActor<Outcomes, RemoteFileTransferError>();
}

asio::awaitable<Outcomes> RemoteDesktopClient::requestItems(std::vector<RemoteFilePath>, std::filesystem::path,
                                                            RemoteConnectionID, RemoteFileTreeLimits,
                                                            FileBatchProgressHandler) {
    return unsupportedOnMainActor<Outcomes, RemoteFileTransferError>();
}

asio::awaitable<Outcomes> RemoteDesktopClient::dragItemsToRemote(std::vector<RemoteTransferItem>, RemoteConnectionID,
                                                                 RemoteFileTreeLimits, FileBatchProgressHandler) {
    return unsupportedOnMainActor<Outcomes, RemoteFileTransferError>();
}

asio::awaitable<Outcomes> RemoteDesktopClient::dragItemsFromRemote(std::vector<RemoteFilePath>, RemoteConnectionID,
                                                                   RemoteFileTreeLimits, FileBatchProgressHandler) {
    return unsupportedOnMainActor<Outcomes, RemoteFileTransferError>();
}

asio::awaitable<void> RemoteDesktopClient::sendFile(RemoteTransferFile, RemoteConnectionID, FileProgressHandler) {
    return unsupportedOnMainActor<void, RemoteFileTransferError>();
}

asio::awaitable<RemoteTransferFile> RemoteDesktopClient::requestFile(RemoteFilePath, RemoteConnectionID,
                                                                     RemoteFileTransferLimits, FileProgressHandler) {
    return unsupportedOnMainActor<RemoteTransferFile, RemoteFileTransferError>();
}

asio::awaitable<void> RemoteDesktopClient::pauseTransfers(RemoteConnectionID) {
    return unsupportedOnMainActor<void, RemoteFileTransferError>();
}

asio::awaitable<void> RemoteDesktopClient::resumeTransfers(RemoteConnectionID) {
    return unsupportedOnMainActor<void, RemoteFileTransferError>();
}

// Cancelling fails as well, even with nothing under way, so a caller that cancels during cleanup
// must expect the exception.
asio::awaitable<void> RemoteDesktopClient::cancelTransfers(RemoteConnectionID) {
    return unsupportedOnMainActor<void, RemoteFileTransferError>();
}

asio::awaitable<void> RemoteDesktopClient::asynchronousHookB() { return nothingOnMainActor(); }

asio::awaitable<void> RemoteDesktopClient::sendClipboardContent(RemoteClipboardContent, RemoteConnectionID,
                                                                ClipboardProgressHandler) {
    return unsupportedOnMainActor<void, RemoteClipboardTransferError>();
}

asio::awaitable<RemoteClipboardContent> RemoteDesktopClient::requestClipboardContent(RemoteConnectionID,
                                                                                     ClipboardProgressHandler) {
    return unsupportedOnMainActor<RemoteClipboardContent, RemoteClipboardTransferError>();
}

asio::awaitable<void> RemoteDesktopClient::selectDisplay(RemoteDisplaySelection, RemoteInputContext) {
    return unsupportedOnMainActor<void, RemoteDisplayActionError>();
}

asio::awaitable<void> RemoteDesktopClient::resizeDisplay(RemotePixelSize, RemoteInputContext) {
    return unsupportedOnMainActor<void, RemoteDisplayActionError>();
}

// The lambda copies size, scale and context but holds the client by plain pointer. Its coroutine
// reads these captures from the closure, which must therefore live until the body ends.
asio::awaitable<void> RemoteDesktopClient::resizeDisplay(RemotePixelSize size, std::optional<RemoteDisplayScale> scale,
                                                         RemoteInputContext context) {
    // An adopter that resizes only while keeping each monitor's scale then
    // implements the scale-less resize alone.
    return runtime::MainActor::run([this, size, scale, context]() -> asio::awaitable<void> {
        // Tested before forwarding, so a requested scale is refused and never silently dropped,
        // even where the adopter overrides the scale-less resize.
        if (scale) throw Failure<RemoteDisplayActionError>(RemoteDisplayActionError::unsupported);
        // Two arguments select the scale-less overload, and the call is virtual. If that is not
        // overridden either, its default throws the same unsupported error.
        auto resizing = resizeDisplay(size, context);
        // An asio awaitable is move-only, so the named one has to be moved into co_await.
        co_await std::move(resizing);
    });
}

}  // namespace vantely
