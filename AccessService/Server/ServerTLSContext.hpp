#pragma once

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "AccessService/Server/ServerConfiguration.hpp"

// The service's TLS settings: TLS 1.3 and nothing older or newer, the
// certificate chain and key read from PEM files, no client certificates.

namespace vantely::service {

/// Throws ServerStartError when a file is missing or OpenSSL refuses it.
std::shared_ptr<boost::asio::ssl::context> makeServerTLSContext(const ServerCertificateFiles& files);

}  // namespace vantely::service
