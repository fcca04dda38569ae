/*
 * Checks how a launch's arguments become a request and how that request is written as JSON and
 * read back. The limits on links, link size and document size tie the parts together: what the
 * first step keeps must fit the document, and the reader must take the largest request the writer
 * makes. Whatever falls outside those limits or the expected form reads as no request at all.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkApp/LinkInstanceRequest.hpp"

namespace vantely {
namespace {

std::string requestLink(int index) { return "vantely-benchmark://test/" + std::to_string(index) + "#eyJ2IjoxfQ"; }

/// A benchmark link of exactly `bytes` bytes.
std::string requestLinkOfSize(std::size_t bytes) {
    // The fixed start is 25 bytes long, and the size asked for must not be smaller, because the
    // subtraction is unsigned. For 30 bytes, five letters are added.
    std::string link = "vantely-benchmark://test/";
    link.append(bytes - link.size(), 'a');
    return link;
}

TEST(LinkInstanceRequest, ALaunchHandsOnActivationAndItsFirstLinks) {
    std::vector<std::string> arguments = {"--verbose"};
    // Ten links are more than a request may hold: the first maximumLinks stay, in their order, and
    // the rest are dropped without an error.
    for (int index = 0; index < 10; ++index) arguments.push_back(requestLink(index));
    LinkInstanceRequest request = linkInstanceRequestOf(arguments);
    EXPECT_TRUE(request.activate);
    ASSERT_EQ(request.links.size(), LinkInstanceRequest::maximumLinks);
    for (std::size_t index = 0; index < request.links.size(); ++index)
        EXPECT_EQ(request.links[index], requestLink(static_cast<int>(index)));
    // An argument of another scheme is left out, but the launch still asks for activation.
    EXPECT_EQ(linkInstanceRequestOf({"https://example.com/"}), (LinkInstanceRequest{true, {}}));
}

TEST(LinkInstanceRequest, TheLargestRequestRoundTrips) {
    // Full in both number and size of links, this shows that the document bound also leaves room
    // for the JSON around them.
    LinkInstanceRequest request{true,
                                std::vector<std::string>(LinkInstanceRequest::maximumLinks,
                                                         requestLinkOfSize(LinkInstanceRequest::maximumLinkBytes))};
    std::string document = encodeLinkInstanceRequest(request);
    EXPECT_LE(document.size(), LinkInstanceRequest::maximumDocumentBytes);
    EXPECT_EQ(decodeLinkInstanceRequest(document), request);
    // The exact text fixes the order of the fields and the lack of spaces between them.
    EXPECT_EQ(encodeLinkInstanceRequest({false, {requestLink(1)}}),
              R"({"activate":false,"links":["vantely-benchmark://test/1#eyJ2IjoxfQ"]})");
}

struct RefusedRequestCase {
    std::string name;
    std::string document;
};

TEST(LinkInstanceRequest, ADocumentOutsideTheBoundsIsNoRequest) {
    // The document is put together by hand, so that links the rules forbid reach the decoder
    // unchanged. Nothing is escaped: links a and b simply become ["a","b"].
    auto withLinks = [](const std::vector<std::string>& links) {
        std::string document = R"({"activate":true,"links":[)";
        for (std::size_t index = 0; index < links.size(); ++index)
            document += (index ? ",\"" : "\"") + links[index] + "\"";
        return document + "]}";
    };
    std::vector<std::string> nine;
    for (int index = 0; index < 9; ++index) nine.push_back(requestLink(index));
    // Most rows break a single rule and are otherwise sound. The NUL follows a complete document,
    // so a reader that stopped there would wrongly accept it; the padded row has both fields in
    // order and fails by its length.
    const std::vector<RefusedRequestCase> cases = {
        {"not JSON", "vantely-benchmark://test/1"},
        {"an array", "[]"},
        {"no activation", R"({"links":[]})"},
        {"no links", R"({"activate":true})"},
        {"an activation that is no boolean", R"({"activate":1,"links":[]})"},
        {"a link that is no string", R"({"activate":true,"links":[1]})"},
        {"links that are no list", R"({"activate":true,"links":"vantely-benchmark://test/1"})"},
        {"too many links", withLinks(nine)},
        {"a link too long", withLinks({requestLinkOfSize(LinkInstanceRequest::maximumLinkBytes + 1)})},
        {"another scheme", withLinks({"https://example.com/"})},
        {"the scheme in capitals", withLinks({"VANTELY-BENCHMARK://test/1"})},
        {"a link that is no URL", withLinks({"vantely-benchmark://te st/"})},
        {"bytes that are no UTF-8", withLinks({"vantely-benchmark://test/\xff"})},
        {"a NUL inside", std::string(R"({"activate":true,"links":[]})") + '\0'},
        {"deeply nested", std::string(8000, '[') + std::string(8000, ']')},
        {"longer than a request may be", R"({"activate":true,"links":[],"padding":")" +
                                             std::string(LinkInstanceRequest::maximumDocumentBytes, 'x') + "\"}"},
    };
    for (const auto& testCase : cases) EXPECT_FALSE(decodeLinkInstanceRequest(testCase.document)) << testCase.name;
}

}  // namespace
}  // namespace vantely
