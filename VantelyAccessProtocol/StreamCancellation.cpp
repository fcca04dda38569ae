#include "VantelyAccessProtocol/StreamCancellation.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/Runtime/Task.hpp"

namespace vantely {

void throwTaskCancellation() { throw boost::system::system_error(boost::asio::error::operation_aborted); }

bool isTaskCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& failure) {
        return failure.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

runtime::asio::awaitable<StreamCancellationGuard> StreamCancellationGuard::install(std::function<void()> close) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    runtime::CancellationRegistration registration = token.onCancel(std::move(close));
    StreamCancellationGuard guard(std::move(token), std::move(registration));
    guard.throwIfCancelled();
    co_return guard;
}

void StreamCancellationGuard::throwIfCancelled() const {
    if (token_.isCancelled()) throwTaskCancellation();
}

}  // namespace vantely
