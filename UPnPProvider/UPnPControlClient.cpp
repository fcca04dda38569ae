/*
 * Posts an encoded request and rethrows a channel failure as a control error of kind transport, so
 * that callers meet the same failure type as for encoding and decoding.
 */
#include "UPnPProvider/UPnPControlClient.hpp"

namespace vantely {

runtime::asio::awaitable<HTTPExchange> UPnPControlClient::posted(SOAPRequest request) const {
    try {
        auto posting = channel_.post(request, control_);
        HTTPExchange exchange = co_await std::move(posting);
        co_return exchange;
    } catch (const HTTPChannelFailure& failure) {
        fail(UPnPControlError{UPnPControlError::Kind::transport, {}, failure.error(), {}});
    }
}

void UPnPControlClient::fail(UPnPControlError error) { throw UPnPControlFailure(std::move(error)); }

}  // namespace vantely
