/*
 * Sorts errors into platform layers by their category and carries the numeric code along
 * unchanged. An exception pointer is rethrown to find its type; Boost and standard error codes
 * then go through one template, where the category's type picks the layerOf overload. A category
 * that neither overload knows gives no result, so callers must be ready for that.
 */
#include "VantelyAccessClient/Transport/PlatformErrorClassification.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>
#include <system_error>

#include "Platform/Net/SocketError.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/URLLoadingError.hpp"

namespace vantely {

namespace {

using Layer = PlatformError::Layer;

std::optional<Layer> layerOf(const boost::system::error_category& category) {
    namespace error = boost::asio::error;
    if (category == boost::system::system_category() || category == boost::system::generic_category())
        return Layer::posix;
    // Two categories share this layer, as two do for tls, so layer and code alone do not tell
    // which of them the number belongs to.
    if (category == error::get_netdb_category() || category == error::get_addrinfo_category()) return Layer::dns;
    if (category == error::get_ssl_category() || category == boost::asio::ssl::error::get_stream_category())
        return Layer::tls;
    if (category == error::get_misc_category() || category == net::socketErrorCategory()) return Layer::stream;
    return std::nullopt;
}

std::optional<Layer> layerOf(const std::error_category& category) {
    if (category == std::system_category() || category == std::generic_category()) return Layer::posix;
    if (category == urlLoadingCategory()) return Layer::url;
    return std::nullopt;
}

template <class Code>
std::optional<PlatformError> classified(const Code& code) {
    auto layer = layerOf(code.category());
    if (!layer) return std::nullopt;
    return PlatformError{*layer, code.value()};
}

}  // namespace

std::optional<PlatformError> platformErrorOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const runtime::TaskCancelled&) {
        return std::nullopt;
    } catch (const boost::system::system_error& failure) {
        return classified(failure.code());
    } catch (const std::system_error& failure) {
        return classified(failure.code());
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<PlatformError> platformErrorOf(const boost::system::error_code& code) { return classified(code); }

std::optional<PlatformError> platformErrorOf(const std::error_code& code) { return classified(code); }

bool isCertificateRefusal(const PlatformError& error) {
    // Asio hands OpenSSL's packed error on as an int.
    const auto packed = static_cast<unsigned long>(static_cast<std::uint32_t>(error.code));
    // OpenSSL packs a library and a reason into one number. Both must match, because each library
    // numbers its own reasons.
    return error.layer == PlatformError::Layer::tls && error.code > 0 && ERR_GET_LIB(packed) == ERR_LIB_SSL &&
           ERR_GET_REASON(packed) == SSL_R_CERTIFICATE_VERIFY_FAILED;
}

}  // namespace vantely
