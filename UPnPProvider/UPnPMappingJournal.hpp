#pragma once

#include <exception>
#include <functional>
#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "UPnPProvider/UPnPMappingOutcomes.hpp"

// The callbacks through which the port mapper's caller journals a side effect
// before the mapper sends it; a callback that cannot write throws
// UPnPJournalFailure and the mapper then sends nothing.

namespace vantely {

/// Prints only that the journal was not written: the reason is for diagnostics.
class UPnPJournalFailure : public std::exception {
public:
    explicit UPnPJournalFailure(UPnPJournalError error) : error_(std::move(error)) {}
    const UPnPJournalError& error() const noexcept { return error_; }
    const char* what() const noexcept override { return "journal not written"; }

private:
    UPnPJournalError error_;
};

/// Called with the record of each attempt, before its AddPortMapping.
using UPnPMappingJournal = std::function<runtime::asio::awaitable<void>(UPnPMappingRecord)>;
/// Called once per renewal, before its AddPortMapping.
using UPnPRenewalJournal = std::function<runtime::asio::awaitable<void>()>;

/// Awaits one journal call: the error it failed with, or nothing once written.
inline runtime::asio::awaitable<std::optional<UPnPJournalError>> journalFailure(
    runtime::asio::awaitable<void> journaling) {
    try {
        co_await std::move(journaling);
    } catch (const UPnPJournalFailure& failure) {
        co_return failure.error();
    }
    co_return std::nullopt;
}

}  // namespace vantely
