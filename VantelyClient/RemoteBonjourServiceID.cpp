#include "VantelyClient/RemoteBonjourServiceID.hpp"

#include <algorithm>

namespace vantely {
namespace {

/// Lower case without dots at either end. DNS names compare case-insensitively
/// in their ASCII letters only (RFC 4343, section 3), so no other letter folds.
std::string normalised(std::string_view label) {
    const auto first = label.find_first_not_of('.');
    label = first == std::string_view::npos ? std::string_view()
                                            : label.substr(first, label.find_last_not_of('.') - first + 1);
    std::string lower(label);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower;
}

}  // namespace

RemoteBonjourServiceID::RemoteBonjourServiceID(std::string_view name, std::string_view type, std::string_view domain)
    : name_(name), type_(normalised(type)), domain_(normalised(domain) + ".") {}

}  // namespace vantely
