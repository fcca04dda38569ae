#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "Platform/Core/Hashing.hpp"

namespace vantely {

/// The identity of one announced service instance. The name is kept as
/// announced; the type and domain are normalised (ASCII lower case, no dots
/// at either end, and the domain with one final dot), so "_RFB._tcp." in
/// "Local" names the same service as "_rfb._tcp" in "local.".
class RemoteBonjourServiceID {
public:
    RemoteBonjourServiceID(std::string_view name, std::string_view type, std::string_view domain);

    const std::string& name() const { return name_; }
    const std::string& type() const { return type_; }
    const std::string& domain() const { return domain_; }

    auto fields() const { return std::tie(name_, type_, domain_); }
    friend bool operator==(const RemoteBonjourServiceID&, const RemoteBonjourServiceID&) = default;

private:
    std::string name_;
    std::string type_;
    std::string domain_;
};

}  // namespace vantely

template <>
struct std::hash<vantely::RemoteBonjourServiceID> {
    std::size_t operator()(const vantely::RemoteBonjourServiceID& id) const noexcept { return vantely::hashFields(id); }
};
