#pragma once

// How an asynchronous operation ended: its value or its exception. Internal;
// shared by Task, Completion and pastCancellation so `void` and values are
// handled once.
//
// A result is taken, never copied: an exception then passes from thread to
// thread by hand-over under a lock and is freed by the thread that caught it
// last. Shared exception_ptr copies are reference-counted inside the
// uninstrumented C++ runtime, which ThreadSanitizer cannot follow.

#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantely::runtime::detail {

template <class T>
class Outcome {
public:
    /// What is stored for a `void` operation.
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    /// Whether the operation has ended (also after the result was taken).
    bool isSet() const noexcept { return taken_ || state_.index() != 0; }

    template <class... Args>
    void succeed(Args&&... args) {
        state_.template emplace<1>(std::forward<Args>(args)...);
    }
    void fail(std::exception_ptr error) { state_.template emplace<2>(std::move(error)); }

    /// Moves the value out or rethrows the exception; only once.
    T take() {
        if (taken_) throw std::logic_error("the result was already taken");
        taken_ = true;
        auto state = std::exchange(state_, {});
        if (auto* error = std::get_if<2>(&state)) {
            std::exception_ptr handedOver = std::move(*error);
            std::rethrow_exception(std::move(handedOver));
        }
        if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(state));
    }

private:
    std::variant<std::monostate, Value, std::exception_ptr> state_;
    bool taken_ = false;
};

}  // namespace vantely::runtime::detail
