/*
 * Lets IPCError values travel as std::error_code, by pairing each number with a category that
 * turns it back into text for whoever catches the std::system_error.
 */
#include "Platform/IPC/IPCError.hpp"

#include <string>

namespace vantely::ipc {
namespace {

class IPCErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "ipc"; }
    std::string message(int value) const override {
        switch (static_cast<IPCError>(value)) {
        case IPCError::noRuntimeDirectory: return "XDG_RUNTIME_DIR is not set to an absolute path";
        case IPCError::runtimeDirectoryUnsafe:
            return "the runtime directory is not a directory of this user closed to others";
        case IPCError::socketPathTooLong: return "the socket path is longer than a Unix socket address allows";
        case IPCError::serviceUnavailable: return "the local service is unavailable";
        case IPCError::connectionEnded: return "the connection to the local service ended";
        case IPCError::illFormedFrame: return "an ill-formed frame";
        }
        // Reached for a number that is no enumerator, since an error_code can carry any int.
        return "unknown ipc error";
    }
};

}  // namespace

const std::error_category& ipcErrorCategory() {
    // One shared instance, because categories compare by address: codes with equal numbers would
    // differ if each had its own.
    static const IPCErrorCategory category;
    return category;
}

std::error_code make_error_code(IPCError error) { return {static_cast<int>(error), ipcErrorCategory()}; }

}  // namespace vantely::ipc
