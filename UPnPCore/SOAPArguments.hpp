#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "UPnPCore/UPnPActionErrors.hpp"

namespace vantely {

using SOAPArgumentValues = std::map<std::string, std::string, std::less<>>;

/// The output arguments of one response: local name to text as the XML reader
/// delivered it, untrimmed. The accessors throw UPnPDecodeFailure.
class SOAPArguments {
public:
    SOAPArguments() = default;
    explicit SOAPArguments(SOAPArgumentValues values) : values_(std::move(values)) {}

    const SOAPArgumentValues& values() const { return values_; }
    std::optional<std::string> operator[](std::string_view name) const;

    /// The text unchanged.
    std::string string(std::string_view name) const;
    /// Trimmed decimal digits within `maximum`; `invalid` carries the trimmed text.
    std::uint64_t integer(std::string_view name, std::uint64_t maximum) const;
    template <class Unsigned>
    Unsigned integer(std::string_view name) const {
        return static_cast<Unsigned>(integer(name, std::numeric_limits<Unsigned>::max()));
    }
    /// 1/true/yes or 0/false/no, trimmed and in any case; `invalid` carries the
    /// trimmed, lower-cased text.
    bool boolean(std::string_view name) const;

    bool operator==(const SOAPArguments&) const = default;

private:
    SOAPArgumentValues values_;
};

}  // namespace vantely
