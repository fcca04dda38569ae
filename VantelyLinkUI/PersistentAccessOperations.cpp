#include <exception>

#include "VantelyLinkUI/PersistentAccessModel.hpp"

namespace vantely {

runtime::asio::awaitable<void> PersistentAccessModel::enable() {
    if (!canEnable()) co_return;
    co_await perform(Operation::enabling, controls_->enable);
}

runtime::asio::awaitable<void> PersistentAccessModel::pause() {
    if (!canPause()) co_return;
    co_await perform(Operation::pausing, controls_->pause);
}

runtime::asio::awaitable<void> PersistentAccessModel::perform(Operation operation, Action action) {
    if (!controls_) co_return;
    const std::uint64_t token = ++generation_;
    state_.write(&State::operation, operation);
    state_.write(&State::actionProblem, std::nullopt);

    std::optional<WorkerControlError> problem;
    try {
        co_await action();
    } catch (const WorkerControlFailure& failure) {
        problem = failure.code();
    } catch (...) {
        problem = WorkerControlError::unavailable;
    }

    const auto isCurrent = [&] { return !terminated() && generation_ == token; };
    std::optional<AfterLoginServiceState> result;
    std::exception_ptr interrupted;
    try {
        auto inspectService = controls_->inspect;
        result = co_await inspectService();
    } catch (...) {
        interrupted = std::current_exception();
    }
    // A later operation or shutdown owns the state now.
    if (!isCurrent()) {
        if (interrupted) std::rethrow_exception(interrupted);
        co_return;
    }
    state_.write(&State::operation, std::nullopt);
    state_.write(&State::actionProblem, problem);
    // Cancelled while inspecting: end the operation without a result rather
    // than leave it running forever; the next inspection fills the state in.
    if (interrupted) std::rethrow_exception(interrupted);
    apply(*result, token);
}

}  // namespace vantely
