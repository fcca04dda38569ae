/*
 * Checks the function that turns a caught exception of any type into a clipboard failure, and pins
 * one case's text and another's number. The rows carry their errors as exception_ptr, so unrelated
 * exception types fit one table and nothing has to be thrown to build it.
 */
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <system_error>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyClipboard/RemoteClipboardTransferError.hpp"
#include "VantelyFiles/FileStorageError.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"

namespace vantely {
namespace {

TEST(RemoteClipboardTransferErrorMapping, MapsEveryKindOfError) {
    struct Row {
        const char* label;
        std::exception_ptr error;
        RemoteClipboardTransferError expected;
    };
    // The mapping goes by the exception's type and not by the name of its case. The store's
    // cancelled stays cancelled, while a file transfer's cancelled falls to storageFailure along
    // with system errors and unrelated exceptions.
    const Row rows[] = {
        {"a clipboard failure stays",
         std::make_exception_ptr(RemoteClipboardTransferFailure(RemoteClipboardTransferError::busy)),
         RemoteClipboardTransferError::busy},
        {"the task's cancellation", std::make_exception_ptr(runtime::TaskCancelled()),
         RemoteClipboardTransferError::cancelled},
        {"the store's invalidContent", std::make_exception_ptr(Failure(FileStorageError::invalidContent)),
         RemoteClipboardTransferError::invalidContent},
        {"the store's tooLarge", std::make_exception_ptr(Failure(FileStorageError::tooLarge)),
         RemoteClipboardTransferError::tooLarge},
        {"the store's cancelled", std::make_exception_ptr(Failure(FileStorageError::cancelled)),
         RemoteClipboardTransferError::cancelled},
        {"the store's storageFailure", std::make_exception_ptr(Failure(FileStorageError::storageFailure)),
         RemoteClipboardTransferError::storageFailure},
        {"a system error",
         std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::no_space_on_device))),
         RemoteClipboardTransferError::storageFailure},
        {"a file transfer's cancellation",
         std::make_exception_ptr(RemoteFileTransferFailure(RemoteFileTransferError::cancelled)),
         RemoteClipboardTransferError::storageFailure},
        {"any other error", std::make_exception_ptr(std::logic_error("other")),
         RemoteClipboardTransferError::storageFailure},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(remoteClipboardTransferFailure(row.error).code(), row.expected);
    }
}

TEST(RemoteClipboardTransferErrorNames, PrintOnlyTheCaseName) {
    // The text is the bare case name, with no detail of the failed transfer.
    EXPECT_STREQ(RemoteClipboardTransferFailure(RemoteClipboardTransferError::fileReferenceUnavailable).what(),
                 "fileReferenceUnavailable");
    // Pins the number itself: a case inserted ahead of connectionFailed would move it from 11 to
    // 12 and fail here.
    EXPECT_EQ(static_cast<int>(RemoteClipboardTransferError::connectionFailed), 11);
}

}  // namespace
}  // namespace vantely
