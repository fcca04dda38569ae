#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/SubscriberStream.hpp"
#include "VantelyClient/RemoteApplicationActivity.hpp"
#include "VantelyClient/RemoteChallengeID.hpp"
#include "VantelyClient/RemoteChallengeResponse.hpp"
#include "VantelyClient/RemoteClipboardText.hpp"
#include "VantelyClient/RemoteConnectionID.hpp"
#include "VantelyClient/RemoteConnectionRequest.hpp"
#include "VantelyClient/RemoteDesktopSnapshot.hpp"
#include "VantelyClient/RemoteDisplayScale.hpp"
#include "VantelyClient/RemoteDisplaySelection.hpp"
#include "VantelyClient/RemoteFileBatchProgress.hpp"
#include "VantelyClient/RemoteFileItemOutcome.hpp"
#include "VantelyClient/RemoteInputContext.hpp"
#include "VantelyClient/RemoteInputSink.hpp"
#include "VantelyClient/RemotePixelSize.hpp"
#include "VantelyClipboard/RemoteClipboardContent.hpp"
#include "VantelyClipboard/RemoteClipboardMetadata.hpp"
#include "VantelyClipboard/RemoteClipboardProgress.hpp"
#include "VantelyFiles/RemoteFilePath.hpp"
#include "VantelyFiles/RemoteFileTransferLimits.hpp"
#include "VantelyFiles/RemoteFileTransferProgress.hpp"
#include "VantelyFiles/RemoteFileTransferReceipt.hpp"
#include "VantelyFiles/RemoteFileTreeLimits.hpp"
#include "VantelyFiles/RemoteTransferFile.hpp"
#include "VantelyFiles/RemoteTransferItem.hpp"

namespace vantely {

/// One remote-desktop session as a viewer drives it: it takes a connection
/// request, publishes the session's state as snapshots, answers challenges
/// and carries the session's optional features. Held by a shared pointer.
///
/// Bound to the main executor (runtime::MainActor, which must be installed):
/// properties and synchronous operations are used there, and asynchronous
/// operations run their bodies there. Each failing operation throws
/// `Failure<E>` of exactly one error enumeration, named beside it.
///
/// An adopter implements the pure operations (the snapshot, its stream,
/// connecting, answering challenges, disconnecting, following the
/// application's activity). Every other operation has a default for a
/// session without that feature: the hooks do nothing, the input sink is
/// absent and the rest fail with `unsupported`, except a resize given no
/// scale, which is the scale-keeping resize. The defaults never touch the
/// session's state, and the asynchronous ones first move to the main
/// executor. An adopter overriding one overload of a name adds
/// `using RemoteDesktopClient::name;` to keep the others callable on its own
/// type.
///
/// The non-virtual overloads are conveniences for callers: they forward to
/// the operation of the same name with no progress handler and, where they
/// take no limits, the default limits.
///
/// The awaitables of member operations refer to the client: the caller keeps
/// it alive until they end.
class RemoteDesktopClient {
public:
    template <class T>
    using Async = runtime::asio::awaitable<T>;
    /// Progress handlers are optional: an empty one is never called.
    using FileBatchProgressHandler = std::function<void(const RemoteFileBatchProgress&)>;
    using FileProgressHandler = std::function<void(const RemoteFileTransferProgress&)>;
    using ClipboardProgressHandler = std::function<void(const RemoteClipboardProgress&)>;
    /// One outcome per item, in the order of the items asked for.
    using FileItemOutcomes = std::vector<RemoteFileItemOutcome<RemoteFileTransferReceipt>>;

    RemoteDesktopClient(const RemoteDesktopClient&) = delete;
    RemoteDesktopClient& operator=(const RemoteDesktopClient&) = delete;
    virtual ~RemoteDesktopClient() = default;

    // The operations, in the order every implementation's table holds them.

    /// Hooks with no effect in this system.
    virtual void synchronousHookA();
    virtual void synchronousHookB();

    /// The current state of the session.
    virtual RemoteDesktopSnapshot snapshot() const = 0;
    /// Absent while the session takes no input.
    virtual std::shared_ptr<RemoteInputSink> inputSink() const;
    /// Starts with the current snapshot, then keeps only the newest unread
    /// one; dropping the stream ends the subscription.
    virtual runtime::SubscriberStream<RemoteDesktopSnapshot> snapshots() = 0;
    /// Starts an attempt and returns its identifier. `RemoteClientError`:
    /// alreadyActive while an attempt is under way or connected,
    /// unsupportedSessionPreference, invalidDisplayConfiguration.
    virtual RemoteConnectionID connect(const RemoteConnectionRequest& request) = 0;
    /// Answers the pending challenge. `RemoteClientError`: staleChallenge,
    /// unexpectedResponse, invalidCredentials, invalidSessionChoice.
    virtual Async<void> respond(RemoteChallengeID challenge, RemoteChallengeResponse response) = 0;
    /// `RemoteAudioActionError`.
    virtual void setAudioEnabled(bool enabled, RemoteConnectionID connectionID);
    /// What the remote clipboard offers, without its bytes.
    /// `RemoteClipboardTransferError`.
    virtual Async<RemoteClipboardMetadata> inspectRemoteClipboard(RemoteConnectionID connectionID);
    /// A hook with no effect in this system.
    virtual Async<void> asynchronousHookA();
    /// `RemoteClipboardActionError`.
    virtual Async<void> sendClipboardText(RemoteClipboardText text, RemoteConnectionID connectionID);
    /// The latest text of the remote clipboard. `RemoteClipboardActionError`.
    virtual RemoteClipboardText receivedClipboardText(RemoteConnectionID connectionID);

    // File transfer; every one fails with `RemoteFileTransferError`.

    virtual Async<FileItemOutcomes> sendItems(std::vector<RemoteTransferItem> items, RemoteConnectionID connectionID,
                                              RemoteFileTreeLimits treeLimits, FileBatchProgressHandler progress);
    /// Fetches the remote items at `paths` into the local folder `destination`.
    virtual Async<FileItemOutcomes> requestItems(std::vector<RemoteFilePath> paths, std::filesystem::path destination,
                                                 RemoteConnectionID connectionID, RemoteFileTreeLimits treeLimits,
                                                 FileBatchProgressHandler progress);
    virtual Async<FileItemOutcomes> dragItemsToRemote(std::vector<RemoteTransferItem> items,
                                                      RemoteConnectionID connectionID, RemoteFileTreeLimits treeLimits,
                                                      FileBatchProgressHandler progress);
    virtual Async<FileItemOutcomes> dragItemsFromRemote(std::vector<RemoteFilePath> paths,
                                                        RemoteConnectionID connectionID,
                                                        RemoteFileTreeLimits treeLimits,
                                                        FileBatchProgressHandler progress);
    virtual Async<void> sendFile(RemoteTransferFile file, RemoteConnectionID connectionID,
                                 FileProgressHandler progress);
    virtual Async<RemoteTransferFile> requestFile(RemoteFilePath path, RemoteConnectionID connectionID,
                                                  RemoteFileTransferLimits transferLimits,
                                                  FileProgressHandler progress);
    virtual Async<void> pauseTransfers(RemoteConnectionID connectionID);
    virtual Async<void> resumeTransfers(RemoteConnectionID connectionID);
    virtual Async<void> cancelTransfers(RemoteConnectionID connectionID);

    /// A hook with no effect in this system.
    virtual Async<void> asynchronousHookB();

    /// `RemoteClipboardTransferError`.
    virtual Async<void> sendClipboardContent(RemoteClipboardContent content, RemoteConnectionID connectionID,
                                             ClipboardProgressHandler progress);
    /// `RemoteClipboardTransferError`.
    virtual Async<RemoteClipboardContent> requestClipboardContent(RemoteConnectionID connectionID,
                                                                  ClipboardProgressHandler progress);

    /// Releases held input, then ends the session; idle or disconnected, it
    /// does nothing.
    virtual Async<void> disconnect() = 0;
    /// background acts as disconnect(); active and inactive go to the sink.
    virtual Async<void> setApplicationActivity(RemoteApplicationActivity activity) = 0;

    // Displays; every one fails with `RemoteDisplayActionError`.

    virtual Async<void> selectDisplay(RemoteDisplaySelection selection, RemoteInputContext context);
    /// Resizes, each monitor keeping its scale.
    virtual Async<void> resizeDisplay(RemotePixelSize size, RemoteInputContext context);
    /// By default: without a scale, the resize above with the same size and
    /// context; with one, unsupported.
    virtual Async<void> resizeDisplay(RemotePixelSize size, std::optional<RemoteDisplayScale> scale,
                                      RemoteInputContext context);

    // Conveniences.

    Async<FileItemOutcomes> sendItems(std::vector<RemoteTransferItem> items, RemoteConnectionID connectionID,
                                      RemoteFileTreeLimits treeLimits);
    Async<FileItemOutcomes> sendItems(std::vector<RemoteTransferItem> items, RemoteConnectionID connectionID);
    Async<FileItemOutcomes> requestItems(std::vector<RemoteFilePath> paths, std::filesystem::path destination,
                                         RemoteConnectionID connectionID, RemoteFileTreeLimits treeLimits);
    Async<FileItemOutcomes> requestItems(std::vector<RemoteFilePath> paths, std::filesystem::path destination,
                                         RemoteConnectionID connectionID);
    Async<FileItemOutcomes> dragItemsToRemote(std::vector<RemoteTransferItem> items, RemoteConnectionID connectionID,
                                              RemoteFileTreeLimits treeLimits);
    Async<FileItemOutcomes> dragItemsToRemote(std::vector<RemoteTransferItem> items, RemoteConnectionID connectionID);
    Async<FileItemOutcomes> dragItemsFromRemote(std::vector<RemoteFilePath> paths, RemoteConnectionID connectionID,
                                                RemoteFileTreeLimits treeLimits);
    Async<FileItemOutcomes> dragItemsFromRemote(std::vector<RemoteFilePath> paths, RemoteConnectionID connectionID);
    Async<void> sendFile(RemoteTransferFile file, RemoteConnectionID connectionID);
    Async<RemoteTransferFile> requestFile(RemoteFilePath path, RemoteConnectionID connectionID);
    Async<void> sendClipboardContent(RemoteClipboardContent content, RemoteConnectionID connectionID);
    Async<RemoteClipboardContent> requestClipboardContent(RemoteConnectionID connectionID);

protected:
    RemoteDesktopClient() = default;
};

}  // namespace vantely
