/*
 * Words the time left until date_ afresh on each tick of a one-second timer the label owns. Both
 * the tick and setDate() go through refresh(), which reads the clock once and lets style_ choose
 * between the timer form and a worded phrase with its count.
 */
#include "VantelyLinkUI/Qt/LinkDateText.hpp"

#include <QtCore/QTimer>

#include <utility>

#include "VantelyLinkUI/LinkRemainingTime.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"

namespace vantely {

LinkDateText::LinkDateText(std::chrono::system_clock::time_point date, LinkDateStyle style, Now now, QWidget* parent)
    : QLabel(parent), date_(date), style_(style), now_(std::move(now)), timer_(new QTimer(this)) {
    setTextFormat(Qt::PlainText);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_->start();
    // The timer first fires a second from now; without this the label would start out empty.
    refresh();
}

void LinkDateText::setDate(std::chrono::system_clock::time_point date) {
    date_ = date;
    refresh();
}

void LinkDateText::refresh() {
    const auto now = now_();
    if (style_ == LinkDateStyle::timer) {
        setText(QString::fromStdString(LinkRemainingTime::timer(date_, now)));
        return;
    }
    const auto remaining = LinkRemainingTime::until(date_, now);
    setText(linkText(remaining.key, {remaining.count}));
}

LinkDateText::Now LinkDateText::defaultNow() {
    return [] { return std::chrono::system_clock::now(); };
}

}  // namespace vantely
