#pragma once

#include <QtCore/QObject>

#include <functional>

class QSocketNotifier;

namespace vantely {

/// SIGTERM and SIGINT as quit requests on the main thread: the handlers
/// write a byte to a pipe that the event loop watches, since nothing else
/// may be done inside a signal handler. One per process; the previous
/// handlers come back when it goes.
class LinkQuitSignals final : public QObject {
public:
    explicit LinkQuitSignals(std::function<void()> quitRequested, QObject* parent = nullptr);
    ~LinkQuitSignals() override;
    LinkQuitSignals(const LinkQuitSignals&) = delete;
    LinkQuitSignals& operator=(const LinkQuitSignals&) = delete;

private:
    void drain();

    std::function<void()> quitRequested_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vantely
