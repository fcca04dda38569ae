#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// Per-property change observation for models bound to the main actor: a view
// reads a model's observed properties inside withObservationTracking(), and
// is told once when any of them changes, after which it reads again inside a
// new tracking scope.
//
//     Observed<int> count{0};
//     auto tracking = withObservationTracking([&] { label.show(count.get()); },
//                                             [&] { scheduleRender(); });
//     count.set(1);   // scheduleRender() runs once
//
// Single-threaded: properties and tracking are used on one thread (the main
// actor); reads on other threads are simply not recorded.

namespace vantely::runtime {

namespace detail {
class ObservationTrackingState;
}

/// Keeps one tracking registration alive; destroying or cancelling it
/// before a change means its onChange never runs. It may be destroyed or
/// replaced from inside its own onChange.
class [[nodiscard]] ObservationTracking {
public:
    ObservationTracking() = default;
    ObservationTracking(ObservationTracking&& other) noexcept = default;
    ObservationTracking& operator=(ObservationTracking&& other) noexcept;
    ObservationTracking(const ObservationTracking&) = delete;
    ObservationTracking& operator=(const ObservationTracking&) = delete;
    ~ObservationTracking();

    /// Forgets onChange unless it already ran.
    void cancel() noexcept;
    /// Whether onChange is still waiting for a change.
    bool isPending() const noexcept;

private:
    friend ObservationTracking withObservationTracking(const std::function<void()>& read,
                                                       std::function<void()> onChange);
    explicit ObservationTracking(std::shared_ptr<detail::ObservationTrackingState> state);

    std::shared_ptr<detail::ObservationTrackingState> state_;
};

/// The registrar of one observed property: which tracking scopes read it.
/// Embedded in Observed<T>; a model with a computed property embeds one to
/// let readers depend on it too.
class ObservationSubject {
public:
    ObservationSubject() = default;
    ObservationSubject(const ObservationSubject&) = delete;
    ObservationSubject& operator=(const ObservationSubject&) = delete;

    /// Records a read in every tracking scope running on this thread.
    void recordAccess();
    /// Tells every scope that read the property since its last change, once
    /// each; a scope registered by one of their onChange calls waits for the
    /// next change. Touches nothing of the subject after its onChange calls
    /// begin, so they may destroy the property.
    void notifyChange();

private:
    std::vector<std::weak_ptr<detail::ObservationTrackingState>> observers_;
};

/// Runs `read`, recording every observed property it reads (also through
/// nested tracking scopes), and calls `onChange` once, after the first later
/// change of any of them has been stored. A change made while `read` still
/// runs calls `onChange` as soon as `read` returns. `onChange` may start a new
/// tracking scope (the usual re-render loop).
ObservationTracking withObservationTracking(const std::function<void()>& read, std::function<void()> onChange);

/// A property whose readers are told when it changes. The setter compares
/// first: an equal value is stored silently.
template <class T>
class Observed {
public:
    Observed() requires std::is_default_constructible_v<T>
    = default;
    explicit Observed(T value) : value_(std::move(value)) {}
    Observed(const Observed&) = delete;
    Observed& operator=(const Observed&) = delete;

    /// The value; inside a tracking scope the read is recorded.
    const T& get() const {
        subject_.recordAccess();
        return value_;
    }

    /// Stores `value` and tells the readers when it differs from the current
    /// one; answers whether it did.
    bool set(T value) {
        if (value_ == value) return false;
        value_ = std::move(value);
        subject_.notifyChange();
        return true;
    }

private:
    T value_{};
    mutable ObservationSubject subject_;
};

}  // namespace vantely::runtime
