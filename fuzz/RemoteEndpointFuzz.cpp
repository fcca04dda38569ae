// Fuzz target: a host-and-port endpoint made from hostile text. The first two
// bytes are the port (big-endian), the rest the host. Making it either fails
// with `invalidEndpoint` and nothing else, or gives an endpoint whose host is
// trimmed, non-empty UTF-8 without "/" or a zero byte, and which makes
// itself again: the same host and port give an equal endpoint with the same
// hash.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include "FuzzDriver.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyClient/RemoteClientError.hpp"
#include "VantelyClient/RemoteEndpoint.hpp"

namespace vantely {
namespace {

using fuzz::require;

std::optional<RemoteEndpoint> endpointOrNothing(std::string_view host, std::uint16_t port) {
    try {
        return RemoteEndpoint::create(host, port);
    } catch (const Failure<RemoteClientError>& failure) {
        require(failure.code() == RemoteClientError::invalidEndpoint, "an endpoint is refused as invalidEndpoint");
        return std::nullopt;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        fuzz::broken("only invalidEndpoint leaves the endpoint's validation");
    }
}

void fuzzOne(ByteView input) {
    if (input.size() < 2) return;
    const auto port = static_cast<std::uint16_t>(input[0] << 8 | input[1]);
    const auto host = textOf(input.subspan(2));
    const auto endpoint = endpointOrNothing(host, port);
    if (!endpoint) return;
    const auto& kept = endpoint->host();
    require(endpoint->port() == port && port != 0, "the port is kept and not 0");
    require(!kept.empty() && text::isValidUTF8(kept), "the host is non-empty UTF-8");
    require(text::trimmingWhiteSpace(kept) == kept, "the host is trimmed");
    require(kept.find('/') == std::string_view::npos && kept.find('\0') == std::string_view::npos,
            "the host has no slash and no zero byte");
    require(host.find(kept) != std::string_view::npos, "the host is a part of the text given");
    require(!endpoint->isAccessRoute(), "a host-and-port endpoint names no identity");
    const auto again = endpointOrNothing(kept, port);
    require(again && *again == *endpoint, "the kept host makes an equal endpoint");
    require(std::hash<RemoteEndpoint>{}(*again) == std::hash<RemoteEndpoint>{}(*endpoint),
            "equal endpoints hash alike");
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) { return vantely::fuzz::runStandalone(argc, argv, 1024, "made without a crash"); }

#endif
