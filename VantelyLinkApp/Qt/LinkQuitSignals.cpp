/*
 * Carries SIGTERM and SIGINT from signal context into the Qt event loop through a pipe. The pipe
 * and the previous handlers are file-wide because a signal handler receives no object pointer.
 */
#include "VantelyLinkApp/Qt/LinkQuitSignals.hpp"

#include <QtCore/QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace vantely {

namespace {

// The pipe the handlers write to: [0] read by the event loop, [1] written.
std::array<int, 2> linkQuitPipe{-1, -1};
struct sigaction linkPreviousTerm {};
struct sigaction linkPreviousInt {};

extern "C" void linkQuitSignalHandler(int) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request: losing this byte loses nothing.
    [[maybe_unused]] const auto written = ::write(linkQuitPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

LinkQuitSignals::LinkQuitSignals(std::function<void()> quitRequested, QObject* parent)
    : QObject(parent), quitRequested_(std::move(quitRequested)) {
    if (linkQuitPipe[0] >= 0) throw std::logic_error("the quit signals are watched already");
    // Non-blocking on both ends: the handler cannot hang on a full pipe, and the reading loop in
    // drain() stops once the pipe is empty.
    if (::pipe2(linkQuitPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot watch quit signals");
    notifier_ = new QSocketNotifier(linkQuitPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    // The handlers are installed last, when the pipe they write to already exists.
    struct sigaction action {};
    action.sa_handler = linkQuitSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &linkPreviousTerm);
    ::sigaction(SIGINT, &action, &linkPreviousInt);
}

// Takes things down in reverse: the handlers go first, so none writes to a closed descriptor, then
// the notifier, before the descriptor it watches is closed. Resetting the ends to -1 lets a later
// instance pass the constructor's check.
LinkQuitSignals::~LinkQuitSignals() {
    ::sigaction(SIGTERM, &linkPreviousTerm, nullptr);
    ::sigaction(SIGINT, &linkPreviousInt, nullptr);
    delete notifier_;
    for (auto& end : linkQuitPipe) {
        ::close(end);
        end = -1;
    }
}

void LinkQuitSignals::drain() {
    std::array<char, 64> bytes{};
    // Signals that pile up merge: three bytes waiting in the pipe lead to one call. The callback
    // runs after the pipe has been emptied.
    bool requested = false;
    while (::read(linkQuitPipe[0], bytes.data(), bytes.size()) > 0) requested = true;
    if (requested) quitRequested_();
}

}  // namespace vantely
