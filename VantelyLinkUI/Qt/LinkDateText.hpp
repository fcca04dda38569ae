#pragma once

#include <QtWidgets/QLabel>

#include <chrono>
#include <functional>

#include "Platform/Core/Enumeration.hpp"

class QTimer;

namespace vantely {

/// How a date that runs out is shown: the remaining time in words ("in 9
/// minutes"), or as a timer ("9:59").
VANTELY_ENUM(LinkDateStyle, relative, timer)

/// A date that runs out, kept current every second as time passes. The
/// desktop's interface fonts draw their digits at one width, so the text
/// does not jitter as it counts. `now` reads the wall clock (tests pass
/// their own).
class LinkDateText final : public QLabel {
public:
    using Now = std::function<std::chrono::system_clock::time_point()>;

    LinkDateText(std::chrono::system_clock::time_point date, LinkDateStyle style, Now now = defaultNow(),
                 QWidget* parent = nullptr);

    void setDate(std::chrono::system_clock::time_point date);
    std::chrono::system_clock::time_point date() const { return date_; }
    /// Words the text again now (the timer does so every second).
    void refresh();

    static Now defaultNow();

private:
    std::chrono::system_clock::time_point date_;
    LinkDateStyle style_;
    Now now_;
    QTimer* timer_;
};

}  // namespace vantely
