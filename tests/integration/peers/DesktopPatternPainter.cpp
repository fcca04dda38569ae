// Shows the desktop test pattern full-screen on the X display it is given
// (DISPLAY, on the xcb platform), with the pattern's cursor over it, until
// it is stopped. Prints "painted" once the pattern has been drawn.

#include <QtGui/QCursor>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>

#include "tests/integration/RemoteDesktopView/DesktopTestPattern.hpp"

// As in the tests' own main: the X keyboard library's bounded strndup of
// names that are not NUL-terminated trips the strict string checks.
extern "C" const char* __asan_default_suppressions() { return "interceptor_via_lib:libxkbcommon-x11.so\n"; }

namespace {

namespace pattern = vantely::testing::desktop_pattern;

QImage patternImage() {
    QImage image(pattern::width, pattern::height, QImage::Format_RGB32);
    for (int y = 0; y < pattern::height; ++y)
        for (int x = 0; x < pattern::width; ++x) image.setPixel(x, y, 0xff000000u | pattern::colourAt(x, y));
    return image;
}

QCursor patternCursor() {
    QImage image(pattern::cursorSide, pattern::cursorSide, QImage::Format_ARGB32);
    for (int y = 0; y < pattern::cursorSide; ++y)
        for (int x = 0; x < pattern::cursorSide; ++x) image.setPixel(x, y, 0xff000000u | pattern::cursorColourAt(x, y));
    return QCursor(QPixmap::fromImage(image), pattern::cursorHotspotX, pattern::cursorHotspotY);
}

class PatternWidget : public QWidget {
public:
    PatternWidget() : image_(patternImage()) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setCursor(patternCursor());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(0, 0, image_);
        if (!announced_) {
            announced_ = true;
            std::printf("painted\n");
            std::fflush(stdout);
        }
    }

private:
    QImage image_;
    bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    PatternWidget widget;
    // No window manager runs on the VNC server's display: the window places itself.
    widget.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    widget.setGeometry(QApplication::primaryScreen()->geometry());
    widget.show();
    return application.exec();
}
