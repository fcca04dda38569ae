#pragma once

#include <exception>

#include <boost/system/error_code.hpp>

#include "Platform/Runtime/CancellationToken.hpp"

// The one error that means "the task was cancelled". It has a type of its own
// because Asio's operation_aborted means two things: an operation ended by
// the task's cancellation, and an operation ended because its socket was
// closed here (by a deadline or a keep-alive check, say), which is a transport
// failure worth retrying. Only the task's token decides which it was, so the
// runtime's waits throw TaskCancelled, and code that translates an Asio
// failure asks the token.

namespace vantely::runtime {

/// What the runtime's waits and a cancelled task's result throw.
class TaskCancelled final : public std::exception {
public:
    const char* what() const noexcept override;
};

[[noreturn]] void throwTaskCancellation();

/// Whether the error is the runtime's task cancellation (and nothing else:
/// Asio's operation_aborted is not).
bool isTaskCancellation(const std::exception_ptr& error);

/// Whether `error`, thrown by an await of the task whose token is `token`,
/// ended it because of the task's cancellation: TaskCancelled, or Asio's
/// operation_aborted once the token is cancelled (Asio throws it for an await
/// begun after the cancellation, and for its own operations it interrupts).
bool endedByCancellation(const std::exception_ptr& error, const CancellationToken& token);

/// The error code with which a cancelled wait's handler is completed inside
/// the runtime; it is turned into TaskCancelled where the wait is awaited.
boost::system::error_code taskCancelledCode();

}  // namespace vantely::runtime
