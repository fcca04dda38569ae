/*
 * Fills in the arguments a caller left out and passes the call on to a longer overload. None of
 * these functions is a coroutine: each uses a plain return, so the caller receives the very
 * awaitable the longer overload made and awaits that, with no extra coroutine frame between. The
 * item forms chain in two steps: the one without limits calls the one with limits, which adds the
 * progress handler. Owned arguments are moved along, because the parameters here end when the
 * function returns, which can be before the awaitable is awaited.
 */
#include "VantelyClient/RemoteDesktopClient.hpp"

#include <utility>

// The callers' shorter forms: each forwards to the operation of the same name
// with no progress handler and, where no limits are given, the defaults.

namespace vantely {

namespace {

namespace asio = runtime::asio;

using Outcomes = RemoteDesktopClient::FileItemOutcomes;

// Shared by the four item operations when called without limits. As a constexpr value it is ready
// before any code runs, so it does not depend on initialization order.
constexpr RemoteFileTreeLimits defaultTreeLimits = RemoteFileTreeLimits::defaultLimits();

}  // namespace

asio::awaitable<Outcomes> RemoteDesktopClient::sendItems(std::vector<RemoteTransferItem> items,
                                                         RemoteConnectionID connectionID,
                                                         RemoteFileTreeLimits treeLimits) {
    // The handler argument selects the four-argument overload. Without it the call would match
    // this same function and recurse without end.
    return sendItems(std::move(items), connectionID, treeLimits, FileBatchProgressHandler());
}

asio::awaitable<Outcomes> RemoteDesktopClient::sendItems(std::vector<RemoteTransferItem> items,
                                                         RemoteConnectionID connectionID) {
    // Goes through the three-argument form, so the choice of progress handler is made there alone.
    return sendItems(std::move(items), connectionID, defaultTreeLimits);
}

asio::awaitable<Outcomes> RemoteDesktopClient::requestItems(std::vector<RemoteFilePath> paths,
                                                            std::filesystem::path destination,
                                                            RemoteConnectionID connectionID,
                                                            RemoteFileTreeLimits treeLimits) {
    // Both the path list and the destination are moved; the IDs and limits are passed as they are.
    // The fifth argument keeps the call from resolving to this overload again.
    return requestItems(std::move(paths), std::move(destination), connectionID, treeLimits, FileBatchProgressHandler());
}

asio::awaitable<Outcomes> RemoteDesktopClient::requestItems(std::vector<RemoteFilePath> paths,
                                                            std::filesystem::path destination,
                                                            RemoteConnectionID connectionID) {
    return requestItems(std::move(paths), std::move(destination), connectionID, defaultTreeLimits);
}

asio::awaitable<Outcomes> RemoteDesktopClient::dragItemsToRemote(std::vector<RemoteTransferItem> items,
                                                                 RemoteConnectionID connectionID,
                                                                 RemoteFileTreeLimits treeLimits) {
    // The default-constructed handler again decides the overload, as in sendItems.
    return dragItemsToRemote(std::move(items), connectionID, treeLimits, FileBatchProgressHandler());
}

asio::awaitable<Outcomes> RemoteDesktopClient::dragItemsToRemote(std::vector<RemoteTransferItem> items,
                                                                 RemoteConnectionID connectionID) {
    return dragItemsToRemote(std::move(items), connectionID, defaultTreeLimits);
}

asio::awaitable<Outcomes> RemoteDesktopClient::dragItemsFromRemote(std::vector<RemoteFilePath> paths,
                                                                   RemoteConnectionID connectionID,
                                                                   RemoteFileTreeLimits treeLimits) {
    // Takes no destination, unlike requestItems; the fourth argument leads to the full overload.
    return dragItemsFromRemote(std::move(paths), connectionID, treeLimits, FileBatchProgressHandler());
}

asio::awaitable<Outcomes> RemoteDesktopClient::dragItemsFromRemote(std::vector<RemoteFilePath> paths,
                                                                   RemoteConnectionID connectionID) {
    return dragItemsFromRemote(std::move(paths), connectionID, defaultTreeLimits);
}

asio::awaitable<void> RemoteDesktopClient::sendFile(RemoteTransferFile file, RemoteConnectionID connectionID) {
    // With two arguments the call would come back here; the handler makes it the three-argument
    // overload.
    return sendFile(std::move(file), connectionID, FileProgressHandler());
}

asio::awaitable<RemoteTransferFile> RemoteDesktopClient::requestFile(RemoteFilePath path,
                                                                     RemoteConnectionID connectionID) {
    // A single file has limits of its own type, RemoteFileTransferLimits, not the tree limits
    // above. Limits and handler are filled in together, in one step.
    return requestFile(std::move(path), connectionID, RemoteFileTransferLimits::defaultLimits(), FileProgressHandler());
}

asio::awaitable<void> RemoteDesktopClient::sendClipboardContent(RemoteClipboardContent content,
                                                                RemoteConnectionID connectionID) {
    return sendClipboardContent(std::move(content), connectionID, ClipboardProgressHandler());
}

asio::awaitable<RemoteClipboardContent> RemoteDesktopClient::requestClipboardContent(RemoteConnectionID connectionID) {
    // The handler is what tells this call from the one-argument form it stands in.
    return requestClipboardContent(connectionID, ClipboardProgressHandler());
}

}  // namespace vantely
