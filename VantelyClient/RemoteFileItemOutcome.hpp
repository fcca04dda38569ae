#pragma once

#include <ostream>
#include <utility>
#include <variant>

#include "VantelyFiles/RemoteFileTransferError.hpp"

namespace vantely {

/// What became of one item of a batch: completed with its value, failed, or
/// not attempted (with the reason it was not tried). Prints
/// "RemoteFileItemOutcome(redacted)", whatever the value holds.
template <class Value>
struct RemoteFileItemOutcome {
    struct Completed {
        Value value;
    };
    struct Failed {
        RemoteFileTransferFailure error;
    };
    struct NotAttempted {
        RemoteFileTransferFailure reason;
    };

    std::variant<Completed, Failed, NotAttempted> outcome;

    static RemoteFileItemOutcome completed(Value value) { return {Completed{std::move(value)}}; }
    static RemoteFileItemOutcome failed(RemoteFileTransferFailure error) { return {Failed{std::move(error)}}; }
    static RemoteFileItemOutcome notAttempted(RemoteFileTransferFailure reason) {
        return {NotAttempted{std::move(reason)}};
    }

    friend std::ostream& operator<<(std::ostream& out, const RemoteFileItemOutcome&) {
        return out << "RemoteFileItemOutcome(redacted)";
    }
    friend void PrintTo(const RemoteFileItemOutcome& outcome, std::ostream* out) { *out << outcome; }
};

}  // namespace vantely
