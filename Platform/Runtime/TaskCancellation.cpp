/*
 * Gives task cancellation its two forms: the TaskCancelled exception that coroutines see, and an
 * error code that passes through Asio handlers until suspend() turns it into that exception. The
 * two tests classify a captured exception by rethrowing it and seeing which catch clause takes it.
 */
#include "Platform/Runtime/TaskCancellation.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <string>

namespace vantely::runtime {
namespace {

class CancellationCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "vantely.task-cancellation"; }
    std::string message(int) const override { return "the task was cancelled"; }
};

}  // namespace

const char* TaskCancelled::what() const noexcept { return "the task was cancelled"; }

void throwTaskCancellation() { throw TaskCancelled(); }

bool isTaskCancellation(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so the empty case is answered first.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool endedByCancellation(const std::exception_ptr& error, const CancellationToken& token) {
    if (!error) return false;
    // One rethrow tells both kinds apart: unwinding is what this costs, and
    // every cancelled task asks.
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return true;
    } catch (const boost::system::system_error& failure) {
        return failure.code() == boost::asio::error::operation_aborted && token.isCancelled();
    } catch (...) {
        return false;
    }
}

boost::system::error_code taskCancelledCode() {
    // A category without an id is compared by address, so suspend() recognises the code only
    // because each call refers to this one instance.
    static const CancellationCategory category;
    return {1, category};
}

}  // namespace vantely::runtime
