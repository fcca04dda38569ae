#include "tests/support/RFBTestDesktopView.hpp"

#include <rfb/rfbclient.h>

#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QPainter>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vantely::testing {
namespace {

/// The tag under which a client finds its view.
char rfbViewTag;

/// VMware's cursor position pseudo-encoding: the rectangle's x and y are
/// where the server's pointer now is. TigerVNC sends it when something on
/// the server warps the pointer; it has no payload.
constexpr int vmwareCursorPositionEncoding = 0x574d5666;

/// Whole seconds a connect or a read may take before the connection fails.
constexpr unsigned rfbTestIOLimitSeconds = 30;

void quietRFBLog(const char*, ...) {}

}  // namespace

struct RFBTestDesktopView::Callbacks {
    static RFBTestDesktopView* viewOf(rfbClient* client) {
        return static_cast<RFBTestDesktopView*>(rfbClientGetClientData(client, &rfbViewTag));
    }

    static void finishedUpdate(rfbClient* client) {
        auto* view = viewOf(client);
        if (!view || !client->frameBuffer) return;
        // Requested as 32-bit pixels with red in the lowest byte: R, G, B, X in memory.
        view->framebuffer_ = QImage(client->frameBuffer, client->width, client->height, client->width * 4,
                                    QImage::Format_RGBX8888)
                                 .copy();
        ++view->completedUpdates_;
        view->update();
    }

    static void cursorShape(rfbClient* client, int hotspotX, int hotspotY, int width, int height,
                            int bytesPerPixel) {
        auto* view = viewOf(client);
        if (!view || bytesPerPixel != 4 || !client->rcSource || !client->rcMask) return;
        // The server's shapes carry a one-bit mask: opaque pixels keep their
        // colour, the others are clear, which premultiplied is all zero.
        const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        Bytes pixels(count * 4, 0);
        for (std::size_t index = 0; index < count; ++index) {
            if (!client->rcMask[index]) continue;
            std::memcpy(&pixels[index * 4], &client->rcSource[index * 4], 3);
            pixels[index * 4 + 3] = 0xff;
        }
        // libvncclient leaves each shape's buffers to the application.
        std::free(client->rcSource);
        client->rcSource = nullptr;
        std::free(client->rcMask);
        client->rcMask = nullptr;
        auto image = RemoteCursorImage::create(width, height, hotspotX, hotspotY, std::move(pixels));
        if (!image) return;
        view->cursorShape_ = *image;
        ++view->cursorShapes_;
        if (view->onCursorShape) view->onCursorShape(*image);
    }

    static void pointerAt(rfbClient* client, int x, int y) {
        auto* view = viewOf(client);
        if (!view) return;
        view->cursorPosition_ = RemotePointerPosition{x, y};
        ++view->cursorPositions_;
        if (view->onCursorPosition) view->onCursorPosition(*view->cursorPosition_);
    }

    static rfbBool pointerPosition(rfbClient* client, int x, int y) {
        pointerAt(client, x, y);
        return TRUE;
    }

    static rfbBool extensionEncoding(rfbClient* client, rfbFramebufferUpdateRectHeader* rectangle) {
        if (static_cast<int>(rectangle->encoding) != vmwareCursorPositionEncoding) return FALSE;
        pointerAt(client, rectangle->r.x, rectangle->r.y);
        return TRUE;
    }

    /// libvncclient keeps its extensions in a process-wide list: added once.
    static void registerCursorPositionExtension() {
        static int encodings[] = {vmwareCursorPositionEncoding, 0};
        static rfbClientProtocolExtension extension{};
        static std::once_flag once;
        std::call_once(once, [] {
            extension.encodings = encodings;
            extension.handleEncoding = &extensionEncoding;
            rfbClientRegisterExtension(&extension);
            rfbClientLog = &quietRFBLog;
        });
    }
};

RFBTestDesktopView::RFBTestDesktopView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

RFBTestDesktopView::~RFBTestDesktopView() { disconnectFromServer(); }

std::optional<std::string> RFBTestDesktopView::connectTo(std::uint16_t port) {
    if (attempted_) return std::string("the view has connected before");
    attempted_ = true;
    Callbacks::registerCursorPositionExtension();
    rfbClient* client = rfbGetClient(8, 3, 4);
    if (!client) return std::string("libvncclient made no client");
    rfbClientSetClientData(client, &rfbViewTag, this);
    std::free(client->serverHost);
    client->serverHost = strdup("127.0.0.1");
    client->serverPort = port;
    // Lossless only: the pictures of two connections are compared pixel for pixel.
    client->appData.encodingsString = "zrle hextile raw";
    client->appData.enableJPEG = FALSE;
    client->appData.useRemoteCursor = TRUE;
    client->canHandleNewFBSize = TRUE;
    client->connectTimeout = rfbTestIOLimitSeconds;
    client->readTimeout = rfbTestIOLimitSeconds;
    client->FinishedFrameBufferUpdate = &Callbacks::finishedUpdate;
    client->GotCursorShape = &Callbacks::cursorShape;
    client->HandleCursorPos = &Callbacks::pointerPosition;
    // On failure libvncclient has released the client itself.
    if (!rfbInitClient(client, nullptr, nullptr))
        return "no RFB session with 127.0.0.1:" + std::to_string(port);
    client_ = client;
    notifier_ = std::make_unique<QSocketNotifier>(client_->sock, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readMessages(); });
    // The handshake may have read past its own messages.
    QTimer::singleShot(0, this, [this] {
        if (client_ && client_->buffered > 0) readMessages();
    });
    return std::nullopt;
}

bool RFBTestDesktopView::pointAt(const RemotePointerPosition& position) {
    return client_ && SendPointerEvent(client_, static_cast<int>(position.x), static_cast<int>(position.y), 0);
}

bool RFBTestDesktopView::requestUpdate() {
    return client_ && SendFramebufferUpdateRequest(client_, 0, 0, 1, 1, FALSE);
}

void RFBTestDesktopView::readMessages() {
    while (client_) {
        if (!HandleRFBServerMessage(client_)) {
            disconnectFromServer();
            return;
        }
        if (client_->buffered > 0) continue;
        if (WaitForMessage(client_, 0) <= 0) break;
    }
}

void RFBTestDesktopView::disconnectFromServer() {
    notifier_.reset();
    if (!client_) return;
    rfbClient* client = client_;
    client_ = nullptr;
    // The framebuffer is the application's to free, not the cleanup's.
    std::free(client->frameBuffer);
    client->frameBuffer = nullptr;
    // So are the last cursor shape's pixels and mask.
    std::free(client->rcSource);
    client->rcSource = nullptr;
    std::free(client->rcMask);
    client->rcMask = nullptr;
    rfbClientCleanup(client);
}

void RFBTestDesktopView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (framebuffer_.isNull()) return;
    if (size() == framebuffer_.size()) {
        painter.drawImage(0, 0, framebuffer_);
        return;
    }
    const double scale = std::min(double(width()) / framebuffer_.width(), double(height()) / framebuffer_.height());
    const QSizeF fitted(framebuffer_.width() * scale, framebuffer_.height() * scale);
    painter.drawImage(QRectF(QPointF((width() - fitted.width()) * 0.5, (height() - fitted.height()) * 0.5), fitted),
                      framebuffer_);
}

}  // namespace vantely::testing
