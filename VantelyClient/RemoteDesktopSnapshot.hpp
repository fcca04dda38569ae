#pragma once

#include <optional>
#include <string>

#include "VantelyClient/RemoteAudioState.hpp"
#include "VantelyClient/RemoteClipboardState.hpp"
#include "VantelyClient/RemoteConnectionChallenge.hpp"
#include "VantelyClient/RemoteConnectionFailure.hpp"
#include "VantelyClient/RemoteConnectionID.hpp"
#include "VantelyClient/RemoteConnectionPath.hpp"
#include "VantelyClient/RemoteConnectionPhase.hpp"
#include "VantelyClient/RemoteConnectionRequest.hpp"
#include "VantelyClient/RemoteControlAvailability.hpp"
#include "VantelyClient/RemoteCursorState.hpp"
#include "VantelyClient/RemoteDesktopCapabilities.hpp"
#include "VantelyClient/RemoteDesktopMode.hpp"
#include "VantelyClient/RemoteDisplayDescriptor.hpp"
#include "VantelyClient/RemoteDisplayManagement.hpp"
#include "VantelyClient/RemoteFileTransferCapabilities.hpp"
#include "VantelyClient/RemoteHostConnectionState.hpp"
#include "VantelyClient/RemoteHostKeyboardState.hpp"
#include "VantelyClient/RemoteHostSessionMetadata.hpp"
#include "VantelyClient/RemoteInputContext.hpp"
#include "VantelyClient/RemoteMediaFailureDetails.hpp"
#include "VantelyClient/RemoteMediaHealth.hpp"
#include "VantelyClient/RemotePresentationState.hpp"
#include "VantelyClient/RemoteStartupWait.hpp"

namespace vantely {

/// Everything a viewer knows about its session at one moment. A client hands
/// out a fresh snapshot whenever any of it changes; the fields are stored as
/// given, nothing is checked. Built memberwise with every field, in this
/// order; equal when every field is equal.
struct RemoteDesktopSnapshot {
    /// How the session is carried; absent until known.
    std::optional<RemoteConnectionPath> connectionPath;
    bool closeRequested;
    /// Absent before there is a connection.
    std::optional<RemoteConnectionID> connectionID;
    /// What the session was started with.
    std::optional<RemoteConnectionRequest> request;
    RemoteConnectionPhase phase;
    /// Absent when the start waits for nothing.
    std::optional<RemoteStartupWait> startupWait;
    /// A challenge awaiting the user's answer.
    std::optional<RemoteConnectionChallenge> pendingChallenge;
    /// Absent until agreed with the host.
    std::optional<RemoteDesktopMode> negotiatedMode;
    RemotePresentationState presentation;
    /// The remote display being shown.
    std::optional<RemoteDisplayDescriptor> display;
    RemoteControlAvailability control;
    /// Absent while the session has not failed.
    std::optional<RemoteConnectionFailure> failure;
    RemoteDesktopCapabilities capabilities;
    RemoteCursorState cursor;
    RemoteMediaHealth mediaHealth;
    /// The media codes that come with a fallback of the media path.
    std::optional<RemoteMediaFailureDetails> mediaFallback;
    RemoteDisplayManagement displays;
    RemoteAudioState audio;
    RemoteFileTransferCapabilities fileTransfers;
    RemoteClipboardState clipboard;
    RemoteHostConnectionState hostState;
    RemoteHostSessionMetadata hostSession;
    /// The user signed in on the host, when known.
    std::optional<std::string> hostUserDisplayName;
    RemoteHostKeyboardState hostKeyboard;

    /// The context input events must carry, present only while the session
    /// can take input on the display it shows: connected, displaying, under
    /// the user's control, not failed, no display change under way, the host
    /// neither paused nor with sleeping displays, and a connection and a
    /// display known. Whether the host is busy or says it allows control,
    /// the cursor and the capabilities play no part.
    std::optional<RemoteInputContext> inputContext() const;

    friend bool operator==(const RemoteDesktopSnapshot&, const RemoteDesktopSnapshot&) = default;
};

}  // namespace vantely
