#pragma once

// Helpers of the peer channel's tests: a byte stream that serves a fixed byte
// string in pieces no larger than asked (so a reader's appetite shows), the
// failure a test expects named as one text, the records of a share, and an
// echoing session handler.

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Coding/DecodingError.hpp"
#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely::testing {

/// Serves `bytes` front to back, at most the asked length per receive, then
/// the end of the stream; records what is sent.
class BufferedGatewayStream {
public:
    explicit BufferedGatewayStream(const Bytes& bytes = {}) : state_(std::make_shared<State>()) {
        state_->unread.assign(bytes.begin(), bytes.end());
    }

    GatewayByteStream stream() const {
        auto state = state_;
        GatewayByteStream stream;
        stream.receive = [state](std::size_t maximumLength) -> runtime::asio::awaitable<std::optional<Bytes>> {
            co_return state->take(maximumLength);
        };
        stream.send = [state](Bytes bytes, GatewayWritePermit) -> runtime::asio::awaitable<void> {
            state->keep(bytes);
            co_return;
        };
        stream.close = [] {};
        return stream;
    }

    Bytes unread() const {
        std::lock_guard lock(state_->mutex);
        return Bytes(state_->unread.begin(), state_->unread.end());
    }
    Bytes sent() const {
        std::lock_guard lock(state_->mutex);
        return state_->sent;
    }

private:
    struct State {
        std::mutex mutex;
        std::deque<std::uint8_t> unread;
        Bytes sent;

        std::optional<Bytes> take(std::size_t maximumLength) {
            std::lock_guard lock(mutex);
            if (unread.empty()) return std::nullopt;
            auto end = unread.begin() + static_cast<long>(std::min(maximumLength, unread.size()));
            Bytes piece(unread.begin(), end);
            unread.erase(unread.begin(), end);
            return piece;
        }
        void keep(ByteView bytes) {
            std::lock_guard lock(mutex);
            append(sent, bytes);
        }
    };
    std::shared_ptr<State> state_;
};

/// "GatewayError.closed", "PeerTLSError.closed", "PairingError.invalidProof",
/// "decoding", "other", or "none" when `action` did not fail.
template <class Action>
std::string failureOf(Action action) {
    try {
        action();
    } catch (const GatewayFailure& failure) {
        return "GatewayError." + std::string(caseName(failure.code()));
    } catch (const PeerTLSFailure& failure) {
        return "PeerTLSError." + std::string(caseName(failure.code()));
    } catch (const PairingFailure& failure) {
        return "PairingError." + std::string(caseName(failure.code()));
    } catch (const coding::DecodingError&) {
        return "decoding";
    } catch (...) {
        return "other";
    }
    return "none";
}

/// A big-endian length field followed by `json`.
inline Bytes frameOf(std::string_view json, std::uint32_t length) {
    Bytes frame;
    appendBigEndian(frame, length);
    append(frame, json);
    return frame;
}
inline Bytes frameOf(std::string_view json) { return frameOf(json, static_cast<std::uint32_t>(json.size())); }

/// A host Mac and its invitation, signed by it, living ten minutes.
struct TestInvitation {
    TestDevice host = TestDevice::make("Sharing Mac");
    SignedPairing<TemporaryInvitation> signedInvitation =
        host.sign(TemporaryInvitation::make(UUID::random(), host.device, 1'800'000'000, 1'800'000'600));

    const TemporaryInvitation& invitation() const { return signedInvitation.payload; }
};

/// A session handler that sends back every chunk it receives, until the stream ends.
inline runtime::asio::awaitable<void> echo(GatewayByteStream stream) {
    while (true) {
        auto receiving = stream.receiveChunk(GatewayByteStream::maximumChunkLength);
        std::optional<Bytes> chunk = co_await std::move(receiving);
        if (!chunk) co_return;
        auto sending = stream.sendChunk(std::move(*chunk), GatewayWritePermit::unrestricted());
        co_await std::move(sending);
    }
}

}  // namespace vantely::testing
