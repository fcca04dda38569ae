#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <tuple>

#include "Platform/Core/Hashing.hpp"

namespace vantely {

/// A router's identification as its UPnP device description gives it; any
/// field may be empty.
struct RouterProduct {
    std::string manufacturer;
    std::string model;
    /// The model number.
    std::string number;

    /// The non-empty fields joined by one space: "Acme R2"; empty when all are.
    std::string description() const;

    friend bool operator==(const RouterProduct&, const RouterProduct&) = default;
    auto fields() const { return std::tie(manufacturer, model, number); }
};

std::ostream& operator<<(std::ostream& out, const RouterProduct& product);

}  // namespace vantely

template <>
struct std::hash<vantely::RouterProduct> {
    std::size_t operator()(const vantely::RouterProduct& product) const noexcept {
        return vantely::hashFields(product);
    }
};
