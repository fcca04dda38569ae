/*
 * Drives the Qt event loop from the calling thread for tests, either until a condition holds or
 * for one pass, and writes images and rendered widgets to PNG files.
 */
#include "tests/support/QtTestApplication.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <stdexcept>
#include <string>

namespace vantely::testing {

bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // A limit of zero has expired at once, so done() is asked twice and no event runs; -1 ms never
    // expires.
    QDeadlineTimer deadline(limit.count());
    while (!done()) {
        if (deadline.hasExpired()) {
            // Asks once more, since the condition may have come true after the loop's check.
            return done();
        }
        // Blocks until an event arrives (or a short tick passes, for
        // conditions that other threads change without posting an event).
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

void processPendingEvents() {
    QCoreApplication::sendPostedEvents();
    // Without WaitForMoreEvents this returns when nothing is pending instead of blocking.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::filesystem::path saveScreenshot(const QImage& image, std::string_view module, std::string_view name) {
    const auto folder = std::filesystem::path(VANTELY_SCREENSHOT_DIR) / std::string(module);
    std::filesystem::create_directories(folder);
    const auto path = folder / (std::string(name) + ".png");
    // QImage::save reports failure only by its result, so it becomes an exception here; an earlier
    // picture of that name is overwritten.
    if (!image.save(QString::fromStdString(path.string()), "PNG")) {
        throw std::runtime_error("cannot write the screenshot " + path.string());
    }
    return path;
}

std::filesystem::path saveScreenshot(QWidget& widget, std::string_view module, std::string_view name) {
    return saveScreenshot(widget.grab().toImage(), module, name);
}

}  // namespace vantely::testing
