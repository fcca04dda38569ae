/*
 * Defines the error category for sockets closed on this side and decides which of three exceptions
 * a failed operation ends in.
 */
#include "Platform/Net/SocketError.hpp"

#include <boost/system/system_error.hpp>
#include <string>

#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely::net {
namespace {

class SocketErrorCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "vantely.socket"; }
    std::string message(int value) const override {
        switch (static_cast<SocketError>(value)) {
        case SocketError::closedLocally: return "the socket was closed locally";
        }
        return "unknown socket error";
    }
};

}  // namespace

const boost::system::error_category& socketErrorCategory() {
    // One instance serves every code, since error codes point to their category and compare by it.
    static const SocketErrorCategory category;
    return category;
}

boost::system::error_code make_error_code(SocketError error) { return {static_cast<int>(error), socketErrorCategory()}; }

void rethrowSocketFailure(std::exception_ptr failure, const runtime::CancellationToken& waiter, bool closedLocally) {
    // Cancellation is tested first: when the task is cancelled and the socket was also closed
    // here, the caller sees cancellation, not a failure to retry. `failure` must hold an
    // exception, as rethrowing a null one is undefined.
    if (waiter.isCancelled() || runtime::isTaskCancellation(failure)) runtime::throwTaskCancellation();
    if (closedLocally) throw boost::system::system_error(SocketError::closedLocally);
    std::rethrow_exception(std::move(failure));
}

}  // namespace vantely::net
