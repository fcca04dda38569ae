/*
 * Decides by plain string comparison which route a request reaches, and keeps no state between
 * calls. matchRoute tries the post paths first, then the socket prefixes, where the text after the
 * prefix must parse as an index. offersSubprotocol is a separate check on a header's value.
 */
#include "AccessService/Server/ServiceRouting.hpp"

#include <optional>

namespace vantely::service {

namespace {

/// The index a socket path ends with: decimal digits without a leading zero
/// (other than "0" itself), below `count`.
std::optional<std::uint32_t> routingSocketIndex(std::string_view text, std::uint32_t count) {
    // Ten digits are enough for every 32-bit index, and the largest such number, 9999999999, can't
    // overflow the 64-bit sum.
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    if (value >= count) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string_view routingTrimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

// The match points into `routes`, which must outlive it and stay unchanged meanwhile.
RouteMatch matchRoute(const ServiceRoutes& routes, std::string_view method, std::string_view target) {
    for (const auto& route : routes.posts) {
        if (target != route.path) continue;
        if (method != "POST") return RouteRefusal{405};
        return PostMatch{&route};
    }
    for (const auto& route : routes.sockets) {
        if (!target.starts_with(route.pathPrefix)) continue;
        auto index = routingSocketIndex(target.substr(route.pathPrefix.size()), route.indexCount);
        // A bad index only passes over this route, so a later prefix may still match. It also
        // outranks a wrong method: with four indexes, POST to index 4 gets 404, to index 3 gets
        // 405.
        if (!index) continue;
        if (method != "GET") return RouteRefusal{405};
        return SocketMatch{&route, *index};
    }
    return RouteRefusal{404};
}

bool offersSubprotocol(std::string_view offered, std::string_view subprotocol) {
    while (!offered.empty()) {
        auto comma = offered.find(',');
        // Without a comma, substr(0, npos) is the whole rest, so the last item is compared like
        // the others. The comparison is case-sensitive.
        if (routingTrimmed(offered.substr(0, comma)) == subprotocol) return true;
        if (comma == std::string_view::npos) break;
        offered.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace vantely::service
