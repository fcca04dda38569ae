#pragma once

#include <cstddef>
#include <string>

#include "Platform/Net/DNSSD/ServiceEndpoint.hpp"

// How a service endpoint's texts are handed to Avahi.

namespace vantely::net::dnssd {

/// Whether the texts can name a service at all: an instance name is one
/// label of at most 63 bytes (RFC 6763 section 4.1.1), a type two labels,
/// a domain at most 255 bytes (RFC 1035 section 2.3.4); none holds a NUL,
/// which would cut it short on its way to C. Avahi checks the rest.
inline bool isBoundedService(const ServiceEndpoint& service) {
    auto fits = [](const std::string& text, std::size_t limit) {
        return text.size() <= limit && text.find('\0') == std::string::npos;
    };
    return !service.name.empty() && !service.type.empty() && fits(service.name, 63) && fits(service.type, 127) &&
           fits(service.domain, 255);
}

/// The domain argument of Avahi's calls: none for the default domain.
inline const char* avahiDomain(const ServiceEndpoint& service) {
    const auto& domain = service.domain;
    return domain.empty() || domain == "local." || domain == "local" ? nullptr : domain.c_str();
}

}  // namespace vantely::net::dnssd
