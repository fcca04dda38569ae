#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <string>
#include <variant>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/Hashing.hpp"
#include "Platform/Core/UUID.hpp"

namespace vantely {

/// Why the mapping journal or one of its stores failed: the case and, for
/// the cases that carry one, its payload (a text, the version found or the
/// operation). Compared and hashed by case and payload.
struct JournalError {
    VANTELY_NESTED_ENUM(Kind, unreadable, corrupt, unsupportedVersion, writeFailed, duplicateOperation,
                        unknownOperation, locked);
    using Payload = std::variant<std::monostate, std::string, std::int64_t, UUID>;

    Kind kind = Kind::locked;
    Payload payload;

    /// The file exists but could not be read.
    static JournalError unreadable(std::string description) { return {Kind::unreadable, std::move(description)}; }
    /// Not a journal: a decoding failure, "duplicate operations" or "PCP version N".
    static JournalError corrupt(std::string description) { return {Kind::corrupt, std::move(description)}; }
    static JournalError unsupportedVersion(std::int64_t version) { return {Kind::unsupportedVersion, version}; }
    /// A directory, lock-file, encoding, write, flush, rename or move step failed, or an injected failure.
    static JournalError writeFailed(std::string description) { return {Kind::writeFailed, std::move(description)}; }
    static JournalError duplicateOperation(UUID operation) { return {Kind::duplicateOperation, operation}; }
    static JournalError unknownOperation(UUID operation) { return {Kind::unknownOperation, operation}; }
    static JournalError locked() { return {Kind::locked, std::monostate{}}; }

    /// "corrupt(duplicate operations)", "unsupportedVersion(2)", "locked".
    std::string description() const;

    friend bool operator==(const JournalError&, const JournalError&) = default;
    auto fields() const { return std::tie(kind, payload); }
};

std::ostream& operator<<(std::ostream& out, const JournalError& error);

/// The exception every journal operation throws: what() is the case name
/// alone, since a decoding text may quote the file; error() has the rest.
class JournalFailure : public std::exception {
public:
    explicit JournalFailure(JournalError error) : error_(std::move(error)), text_(caseName(error_.kind)) {}
    const JournalError& error() const noexcept { return error_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    JournalError error_;
    std::string text_;
};

}  // namespace vantely

template <>
struct std::hash<vantely::JournalError> {
    std::size_t operator()(const vantely::JournalError& error) const noexcept {
        return vantely::hashValues(error.kind, error.payload);
    }
};
