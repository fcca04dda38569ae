#pragma once

// A test-only RFB viewer widget over libvncclient: it connects to a VNC
// server on a loopback port (security None), keeps the framebuffer up to
// date with lossless encodings, paints it fitted into itself (aspect kept,
// centred; one to one at the framebuffer's size), and turns the server's
// cursor pseudo-encodings (rich cursor, X cursor; pointer position and
// VMware cursor position) into cursor images (premultiplied RGBA) and
// pointer positions. It reads on the Qt main thread as the socket becomes
// readable; each message is read whole before control returns.

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantelyClient/RemoteCursorImage.hpp"
#include "VantelyClient/RemotePointerPosition.hpp"

class QSocketNotifier;
struct _rfbClient;

namespace vantely::testing {

class RFBTestDesktopView : public QWidget {
public:
    explicit RFBTestDesktopView(QWidget* parent = nullptr);
    /// Closes the connection.
    ~RFBTestDesktopView() override;
    RFBTestDesktopView(const RFBTestDesktopView&) = delete;
    RFBTestDesktopView& operator=(const RFBTestDesktopView&) = delete;

    /// Connects to 127.0.0.1:`port` and completes the handshake (blocking,
    /// 30 s at most for each read), then asks for the whole framebuffer.
    /// Why it failed, none on success; once per view.
    std::optional<std::string> connectTo(std::uint16_t port);

    /// Sends a pointer event at (x, y) with no button pressed: where this
    /// viewer's own pointer is. Xvnc draws its cursor into the picture for a
    /// client whose pointer is elsewhere than the cursor (and has been for a
    /// second), and leaves it to the client otherwise. False when not connected.
    bool pointAt(const RemotePointerPosition& position);

    /// Asks for the framebuffer's first pixel outright. Xvnc sends a pointer
    /// position that changed nothing else of what it sends this client only
    /// with the next update it writes, which this request calls for. False
    /// when not connected.
    bool requestUpdate();

    /// Whether the connection is up (not yet, or no more, once it ended).
    bool isConnected() const { return client_ != nullptr; }
    /// Framebuffer updates completed so far; the first is the whole picture.
    int completedUpdates() const { return completedUpdates_; }
    /// The picture as of the last completed update.
    const QImage& framebuffer() const { return framebuffer_; }
    /// The last cursor shape and position the server sent.
    const std::optional<RemoteCursorImage>& cursorShape() const { return cursorShape_; }
    const std::optional<RemotePointerPosition>& cursorPosition() const { return cursorPosition_; }
    int cursorShapes() const { return cursorShapes_; }
    int cursorPositions() const { return cursorPositions_; }

    /// Told each cursor shape and position as it arrives.
    std::function<void(const RemoteCursorImage&)> onCursorShape;
    std::function<void(const RemotePointerPosition&)> onCursorPosition;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Callbacks;

    void readMessages();
    void disconnectFromServer();

    _rfbClient* client_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool attempted_ = false;
    QImage framebuffer_;
    int completedUpdates_ = 0;
    std::optional<RemoteCursorImage> cursorShape_;
    std::optional<RemotePointerPosition> cursorPosition_;
    int cursorShapes_ = 0;
    int cursorPositions_ = 0;
};

}  // namespace vantely::testing
