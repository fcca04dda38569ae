#pragma once

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace vantely::net::http {

/// Throws what an operation awaited with its error as a value reported.
inline void throwIfFailed(const boost::system::error_code& error) {
    if (error) throw boost::system::system_error(error);
}

}  // namespace vantely::net::http
