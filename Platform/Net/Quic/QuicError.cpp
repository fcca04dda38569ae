/*
 * Gives QuicError values their place among Boost error codes: make_error_code() pairs the enum's
 * number with the one shared category, which turns that number back into text.
 */
#include "Platform/Net/Quic/QuicError.hpp"

#include <string>

namespace vantely::net {
namespace {

class QuicErrorCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "quic"; }
    std::string message(int value) const override {
        switch (static_cast<QuicError>(value)) {
        case QuicError::peerClosed: return "the peer closed the QUIC connection";
        case QuicError::idleTimeout: return "the QUIC connection went idle";
        case QuicError::protocolViolation: return "the QUIC connection broke the protocol";
        case QuicError::socketFailed: return "the QUIC socket failed";
        }
        // Reached by a number that matches no enumerator, since an error_code can carry any int.
        return "unknown QUIC error";
    }
};

}  // namespace

const boost::system::error_category& quicErrorCategory() {
    // Error codes refer to their category by pointer, so it has to be a single long-lived object.
    static const QuicErrorCategory category;
    return category;
}

boost::system::error_code make_error_code(QuicError error) {
    return {static_cast<int>(error), quicErrorCategory()};
}

}  // namespace vantely::net
