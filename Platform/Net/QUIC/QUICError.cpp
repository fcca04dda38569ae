/*
 * Gives QUICError values a Boost error category, so that they travel as ordinary error codes with
 * their own texts.
 */
#include "Platform/Net/QUIC/QUICError.hpp"

#include <string>

namespace vantely::net {
namespace {

class QUICErrorCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "quic"; }
    std::string message(int value) const override {
        switch (static_cast<QUICError>(value)) {
        case QUICError::peerClosed: return "the peer closed the QUIC connection";
        case QUICError::idleTimeout: return "the QUIC connection went idle";
        case QUICError::protocolViolation: return "the QUIC connection broke the protocol";
        case QUICError::socketFailed: return "the QUIC socket failed";
        }
        // Reached for values outside the enum, such as 0 or 5, since an error code holds a plain
        // int.
        return "unknown QUIC error";
    }
};

}  // namespace

const boost::system::error_category& quicErrorCategory() {
    // One shared instance, because Boost tells such categories apart by address.
    static const QUICErrorCategory category;
    return category;
}

boost::system::error_code make_error_code(QUICError error) {
    return {static_cast<int>(error), quicErrorCategory()};
}

}  // namespace vantely::net
