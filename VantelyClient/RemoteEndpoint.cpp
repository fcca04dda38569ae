#include "VantelyClient/RemoteEndpoint.hpp"

#include <functional>
#include <tuple>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyClient/RemoteClientError.hpp"

namespace vantely {

namespace {

/// Whether some character of `host` is white space. A character counts by
/// its first scalar, so a blank that a combining mark follows is still a
/// blank; every line break (U+000A to U+000D, U+0085, U+2028, U+2029) is
/// White_Space too.
bool hasWhiteSpaceCharacter(std::string_view host) {
    for (auto character : text::graphemeClusters(host)) {
        auto first = text::scalars(character);
        if (first && !first->empty() && text::isWhiteSpace(first->front())) return true;
    }
    return false;
}

}  // namespace

RemoteEndpoint RemoteEndpoint::create(std::string_view host, std::uint16_t port) {
    // Text that is not UTF-8 names no host; refusing it first also keeps the
    // grapheme walk on well-formed input.
    if (!text::isValidUTF8(host)) throw Failure(RemoteClientError::invalidEndpoint);
    auto trimmed = text::trimmingWhiteSpace(host);
    if (trimmed.empty() || port == 0 || hasWhiteSpaceCharacter(trimmed) ||
        trimmed.find('/') != std::string_view::npos || trimmed.find('\0') != std::string_view::npos)
        throw Failure(RemoteClientError::invalidEndpoint);
    return RemoteEndpoint(std::string(trimmed), port);
}

std::size_t RemoteEndpoint::hashValue() const noexcept {
    auto seed = hashValues(host_, port_);
    auto combineIdentity = [&seed](const auto& identity) {
        seed = hashCombine(seed, identity ? 1 : 0);
        if (identity)
            std::apply([&seed](const auto&... ids) { ((seed = hashCombine(seed, std::hash<UUID>{}(ids))), ...); },
                       identity->fields());
    };
    combineIdentity(pairedHost_);
    combineIdentity(temporaryGuest_);
    return seed;
}

}  // namespace vantely
