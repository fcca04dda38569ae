/*
 * Turns a launch's arguments into a request, a request into JSON text, and such text back into a
 * request. The link count is limited on both sides but not in the same way: building a request
 * cuts a long list short, while decoding refuses the whole document.
 */
#include "VantelyLinkApp/LinkInstanceRequest.hpp"

#include <algorithm>

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkApp/BenchmarkLinkArguments.hpp"

namespace vantely {

LinkInstanceRequest linkInstanceRequestOf(const std::vector<std::string>& arguments) {
    std::vector<std::string> links = benchmarkLinksOf(arguments);
    if (links.size() > LinkInstanceRequest::maximumLinks) links.resize(LinkInstanceRequest::maximumLinks);
    return LinkInstanceRequest{true, std::move(links)};
}

std::string encodeLinkInstanceRequest(const LinkInstanceRequest& request) { return coding::canonicalJSON(request); }

std::optional<LinkInstanceRequest> decodeLinkInstanceRequest(std::string_view document) {
    LinkInstanceRequest request;
    try {
        request = coding::decodeJSON<LinkInstanceRequest>(document, LinkInstanceRequest::maximumDocumentBytes);
    } catch (const coding::DecodingError&) {
        return std::nullopt;
    }
    // An empty list passes, since all_of holds over no elements, so a request that only activates
    // is valid. One bad link rejects the rest with it.
    const bool linksFit = request.links.size() <= LinkInstanceRequest::maximumLinks &&
                          std::all_of(request.links.begin(), request.links.end(), [](const std::string& link) {
                              return link.size() <= LinkInstanceRequest::maximumLinkBytes && isBenchmarkLink(link);
                          });
    if (!linksFit) return std::nullopt;
    return request;
}

}  // namespace vantely
