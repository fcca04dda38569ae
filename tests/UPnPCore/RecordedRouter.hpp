#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "UPnPCore/HTTPResponseParser.hpp"
#include "tests/support/Subprocess.hpp"

// What the lab's router (miniupnpd) answered, recorded byte for byte by
// tests/netlab/record_upnp.sh into tests/UPnPCore/data.

namespace vantely::testing {

inline std::string recordedBytes(const std::string& name) {
    std::ifstream in(sourceDirectory() + "/tests/UPnPCore/data/" + name, std::ios::binary);
    if (!in) ADD_FAILURE() << "no recording " << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A recorded HTTP response (NAME.http), read as the gateway client reads one.
inline HTTPResponse recordedResponse(const std::string& name) {
    auto bytes = recordedBytes(name + ".http");
    HTTPResponseParser parser(HTTPResponseLimits::gateway());
    parser.consume(viewOf(bytes));
    return parser.finish();
}

}  // namespace vantely::testing
