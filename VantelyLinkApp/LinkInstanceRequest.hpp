#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/URL.hpp"

namespace vantely {

/// What a later window launch hands the first one: raise the main window,
/// then open each benchmark link in order.
struct LinkInstanceRequest {
    /// Links handed on per launch; a desktop hands one.
    static constexpr std::size_t maximumLinks = 8;
    /// A longer text is no URL the parser reads.
    static constexpr std::size_t maximumLinkBytes = URL::maximumLength;
    /// Room for the most links at their longest, with the document's keys.
    static constexpr std::size_t maximumDocumentBytes = maximumLinks * (maximumLinkBytes + 3) + 64;

    bool activate = true;
    std::vector<std::string> links;

    static constexpr auto codingFields() {
        return std::tuple{coding::field("activate", &LinkInstanceRequest::activate),
                          coding::field("links", &LinkInstanceRequest::links)};
    }
    friend bool operator==(const LinkInstanceRequest&, const LinkInstanceRequest&) = default;
};

/// The request of a launch with `arguments`: activation and its first
/// `maximumLinks` benchmark links.
LinkInstanceRequest linkInstanceRequestOf(const std::vector<std::string>& arguments);

/// Compact JSON.
std::string encodeLinkInstanceRequest(const LinkInstanceRequest& request);

/// The request in `document`, or nothing when it is longer than
/// `maximumDocumentBytes`, not the request's JSON, or holds more than
/// `maximumLinks` links or one that is not a benchmark link.
std::optional<LinkInstanceRequest> decodeLinkInstanceRequest(std::string_view document);

}  // namespace vantely
