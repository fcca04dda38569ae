#pragma once

// What the Qt tests share: waiting on the event loop for a condition, and
// saving a widget's picture where a reviewer finds it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

class QImage;
class QWidget;

namespace vantely::testing {

/// Runs the process's Qt event loop until `done()` holds or `limit` passes;
/// returns whether it held. It waits for events, never for time.
bool processEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));

/// Runs the events already posted, and those they post, once.
void processPendingEvents();

/// Writes `image` as `<build>/screenshots/<module>/<name>.png` and returns the
/// path; the folder is made when missing.
std::filesystem::path saveScreenshot(const QImage& image, std::string_view module, std::string_view name);

/// The same for a widget's own rendering at its current size.
std::filesystem::path saveScreenshot(QWidget& widget, std::string_view module, std::string_view name);

}  // namespace vantely::testing
