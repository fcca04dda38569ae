#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include "Platform/Runtime/MainActor.hpp"

namespace vantely {

/// The Qt event loop as an Asio executor: each function it is given is queued to
/// the application object and runs on its thread in a later turn of the
/// loop, never inside execute(). The program installs it as the main actor,
/// so main-thread models and views share the thread Qt's widgets need.
///
/// A timer or socket made over this executor is serviced on a background
/// thread of its own, so a main-thread task may sleep on the continuous
/// clock; a coroutine on this executor that awaits it resumes here. Long-lived
/// network work still belongs on the runtime's background executors
/// (Platform/Runtime/BackgroundExecutors.hpp).
///
/// Work queued while no application object exists, or left queued when it
/// goes, is dropped without running, as a stopped io_context drops it: keep
/// the application alive while the installation lives.
class QtMainActor {
public:
    /// Installs the Qt loop as the main actor for as long as the result lives.
    [[nodiscard]] static runtime::MainActor::Installation install();

    template <class Function>
    void execute(Function&& function) const {
        auto* application = QCoreApplication::instance();
        if (!application) return;
        QMetaObject::invokeMethod(
            application,
            [work = std::decay_t<Function>(std::forward<Function>(function))]() mutable { std::move(work)(); },
            Qt::QueuedConnection);
    }

    /// The context Asio keeps its services for this executor in (strands among
    /// them); it lives for the rest of the process.
    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept;

    /// execute() itself always queues. A dispatch asks for "possibly
    /// blocking", which lets a strand over this executor run the function at
    /// once when the caller already runs on that strand, as it does over an
    /// io_context: Asio's cancellation of a coroutine is dispatched that way,
    /// and queued instead it could reach a coroutine frame that had already
    /// ended and been freed.
    constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
        return possiblyBlocking_ ? boost::asio::execution::blocking_t(boost::asio::execution::blocking.possibly)
                                 : boost::asio::execution::blocking_t(boost::asio::execution::blocking.never);
    }
    QtMainActor require(boost::asio::execution::blocking_t::never_t) const noexcept { return QtMainActor(false); }
    QtMainActor require(boost::asio::execution::blocking_t::possibly_t) const noexcept { return QtMainActor(true); }

    QtMainActor() = default;

    friend bool operator==(const QtMainActor& a, const QtMainActor& b) noexcept {
        return a.possiblyBlocking_ == b.possiblyBlocking_;
    }

private:
    explicit QtMainActor(bool possiblyBlocking) : possiblyBlocking_(possiblyBlocking) {}

    bool possiblyBlocking_ = false;
};

}  // namespace vantely
