// Fuzz target: what a relay socket's client sends. An input's first byte
// chooses what it drives: 0, the rest is a join message, decoded and judged
// against a granted session (no input can prove a side without its key);
// otherwise the rest is a sequence of steps by the two joined sides of one
// session with carrier epochs: raw frames, data chunks, correct
// acknowledgements of the oldest chunk delivered, and lost sockets followed by
// both sides re-attaching. The relay's verdicts and deliveries are checked
// against a model of the window, the tags and the epochs.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <algorithm>
#include <array>
#include <deque>
#include <memory>

#include "AccessService/Relay/RelayJoinCheck.hpp"
#include "AccessService/Relay/RelaySessionTable.hpp"
#include "FuzzDriver.hpp"
#include "Platform/Coding/Codec.hpp"

namespace vantely {
namespace {

using fuzz::require;
using service::RelayFrameOutcome;

/// A socket that keeps what the relay sends it and the code it closed with.
class RecordingRelaySocket final : public service::ServiceSocket {
public:
    // Frames go straight from the harness to the table and are not read from a socket, so a
    // receive has nothing to wait for and reports an abnormal closure at once.
    boost::asio::awaitable<service::SocketEvent> receive(std::size_t) override {
        co_return service::SocketClosed{websocket_close::abnormal};
    }
    boost::asio::awaitable<void> send(service::SocketMessage message) override {
        queue(std::move(message));
        co_return;
    }
    // Keeps only the bytes; whether the message was text or binary is dropped, so the checks tell
    // frames apart by their content.
    void queue(service::SocketMessage message) override { delivered.push_back(std::move(message.data)); }
    void close(std::uint16_t code) override {
        // The first code wins. A later close must not overwrite the code that loseSocket compares.
        if (!closedWith) closedWith = code;
    }
    const std::string& remoteAddress() const override { return address_; }

    std::deque<Bytes> delivered;
    std::optional<std::uint16_t> closedWith;

private:
    std::string address_ = "198.20.0.10";
};

service::RelaySessionGrant fuzzGrant() {
    // The two key pairs are static, so they are generated once per process and shared by later
    // inputs, while the session, route and controller identifiers are fresh on each call.
    static const auto hostKey = crypto::P256PrivateKey::generate();
    static const auto controllerKey = crypto::P256PrivateKey::generate();
    service::RelaySessionGrant grant;
    grant.sessionID = UUID::random();
    grant.route = AccessRoute{AccessRoute::Paired{UUID::random(), UUID::random()}};
    grant.host = PairingDevice{grant.route.hostID(), "Host", PairingDevice::Kind::mac, hostKey.publicKey().uncompressed()};
    grant.controller =
        PairingDevice{UUID::random(), "Controller", PairingDevice::Kind::iPad, controllerKey.publicKey().uncompressed()};
    grant.hostTicket = Bytes(32, 0x11);
    grant.controllerTicket = Bytes(32, 0x22);
    grant.expiresAt = 1'000'000;
    grant.relayShard = grant.route.shardIndex() * 4;
    grant.carrierVersion = 1;
    return grant;
}

void judgeJoin(ByteView message) {
    SignedPairing<RelayJoin> join;
    try {
        // Bytes that do not decode, or exceed the size limit, are an ordinary refusal. Another
        // exception type is not caught here and leaves the function.
        join = coding::decodeJSON<SignedPairing<RelayJoin>>(textOf(message), RelayJoin::maximumMessageBytes);
    } catch (const coding::DecodingError&) {
        return;
    }
    auto grant = fuzzGrant();
    const Bytes challenge(32, 0x33);
    // The shard passed in is the grant's own, so a wrong shard is never what refuses the join.
    require(!service::relayJoinProvesGrant(join, grant, challenge, static_cast<std::uint32_t>(grant.relayShard)),
            "no unsigned input proves a side");
}

/// One session with both sides joined, driven step by step.
class RelayFramesHarness {
public:
    RelayFramesHarness() : grant_(fuzzGrant()) {
        service::RelayEffects effects(noTimers());
        table_.grant(grant_, 0, effects);
        // Both sides attach while epoch_ is still 0, so attach expects their first ready messages
        // to carry epoch 0.
        for (RelayRole role : {RelayRole::host, RelayRole::controller}) attach(role, false);
    }
    ~RelayFramesHarness() {
        service::RelayEffects effects(noTimers());
        table_.endAll(effects);
        effects.apply();
    }

    /// False once the session has ended.
    bool step(ByteView& input) {
        // Bit 0 picks the side, bits 1 and 2 the action. For op 11, the odd value means the
        // controller, and 11 >> 1 is 5, which modulo 4 is 1: a data chunk. The higher bits matter
        // only as part of that chunk's fill byte.
        const std::uint8_t op = take(input, 1).front();
        const RelayRole role = (op & 1) ? RelayRole::controller : RelayRole::host;
        switch ((op >> 1) % 4) {
        case 0:
            // takeLength advances the shared view before take cuts the frame from it, so the
            // length bytes are not part of the frame. A length of 0 still gives a frame of one
            // zero byte.
            return sendRaw(role, take(input, takeLength(input)));
        case 1:
            // Only the length comes from the input, so three bytes describe a chunk of 1 to 65536
            // payload bytes.
            return sendChunk(role, std::size_t{takeLength(input)} + 1, op);
        case 2:
            acknowledgeOldest(role);
            return true;
        default:
            // The length doubles as the close code. Bytes 03 E8 give 1000, a normal closure, which
            // ends the session; other codes lead to a re-attach.
            return loseSocket(role, takeLength(input));
        }
    }

private:
    struct Side {
        std::shared_ptr<RecordingRelaySocket> socket;
        std::shared_ptr<service::RelayAttachment> attachment;
        /// Tags of chunks delivered to this side, not yet acknowledged by it.
        std::deque<Bytes> toAcknowledge;
        /// Chunks this side sent that the peer has not acknowledged.
        std::size_t unacknowledged = 0;
    };

    // Each timer start gets an empty task, so no timeout can end a session and a run depends only
    // on its steps.
    static service::RelayTimerStart noTimers() {
        return [](const UUID&, service::RelayTimer) { return runtime::Task<>(); };
    }
    static ByteView take(ByteView& input, std::size_t count) {
        count = std::min(count, input.size());
        ByteView taken = input.first(count);
        input = input.subspan(count);
        // At the end of the input the caller still gets one byte, which lets step call front() and
        // takeLength read bytes[0] unchecked. The byte is a static member, so the view stays valid
        // after the return.
        if (taken.empty()) return ByteView(&zero, 1);
        return taken;
    }
    static std::uint16_t takeLength(ByteView& input) {
        ByteView bytes = take(input, 2);
        // Big-endian: bytes 01 02 give 258. A lone last byte 01 counts as the high byte and gives
        // 256, and an exhausted input gives 0.
        return static_cast<std::uint16_t>(bytes[0] << 8 | (bytes.size() > 1 ? bytes[1] : 0));
    }

    Side& side(RelayRole role) { return sides_[static_cast<std::size_t>(role)]; }
    // Relies on the two roles having the values 0 and 1, which also index sides_.
    Side& peer(RelayRole role) { return sides_[1 - static_cast<std::size_t>(role)]; }

    void attach(RelayRole role, bool reattaching) {
        Side& joining = side(role);
        joining.socket = std::make_shared<RecordingRelaySocket>();
        joining.attachment = std::make_shared<service::RelayAttachment>(joining.socket);
        service::RelayEffects effects(noTimers());
        auto refusal = table_.admit(grant_.sessionID, role, reattaching, 0, joining.attachment, effects);
        effects.apply();
        require(!refusal, "a proven side joins");
        // The checks below read the recording socket, so whatever the attachment holds has to be
        // flushed to it first.
        joining.attachment->flush();
        require(!joining.socket->delivered.empty(), "ready comes first");
        auto ready = RelayReady::read(textOf(joining.socket->delivered.front()), allocationFor(role), reattaching);
        require(ready.carrierEpoch == epoch_, "ready carries the current epoch");
        // The ready message is removed here because collect takes everything left in the queue for
        // a data or acknowledgement frame.
        joining.socket->delivered.pop_front();
    }

    RelayAllocation allocationFor(RelayRole role) const {
        RelayAllocation allocation;
        allocation.sessionID = grant_.sessionID;
        allocation.role = role;
        allocation.carrierVersion = grant_.carrierVersion;
        return allocation;
    }

    /// Moves what the relay delivered into the model, checking each frame.
    void collect(RelayRole role, std::optional<ByteView> expectedPayload) {
        Side& receiver = side(role);
        while (!receiver.socket->delivered.empty()) {
            Bytes frame = std::move(receiver.socket->delivered.front());
            receiver.socket->delivered.pop_front();
            require(frame.size() >= 2, "a delivered frame has a type and a body");
            if (frame[0] == relay_frame::dataType) {
                // The least size is the type byte, one payload byte and the tag.
                require(frame.size() >= 2 + relay_frame::tagBytes &&
                            frame.size() <= relay_frame::maximumDeliveredFrameBytes,
                        "delivered data carries a tag");
                // A delivered chunk is the type byte, the payload, then the tag, so a 10-byte
                // payload arrives as 11 bytes plus the tag. The size is compared first, which
                // keeps std::equal inside the frame. Without an expected payload, as after an
                // acknowledgement, a data frame fails here.
                require(expectedPayload && frame.size() == expectedPayload->size() + 1 + relay_frame::tagBytes &&
                            std::equal(expectedPayload->begin(), expectedPayload->end(), frame.begin() + 1),
                        "the payload is delivered unchanged");
                Bytes tag(frame.end() - relay_frame::tagBytes, frame.end());
                // Only tags still waiting for acknowledgement are compared; those already
                // acknowledged have left the queue.
                for (const Bytes& earlier : receiver.toAcknowledge) require(earlier != tag, "tags differ");
                receiver.toAcknowledge.push_back(std::move(tag));
            } else {
                require(frame.size() == relay_frame::acknowledgementBytes, "an acknowledgement is 33 bytes");
                require(receiver.unacknowledged > 0, "only sent chunks are acknowledged");
                // The receiver of an acknowledgement is the side that sent the chunk, so its
                // window opens by one. The check before it keeps the unsigned count from wrapping
                // below 0.
                --receiver.unacknowledged;
            }
        }
    }

    RelayRole peerRole(RelayRole role) const {
        return role == RelayRole::host ? RelayRole::controller : RelayRole::host;
    }

    bool sendRaw(RelayRole role, ByteView frame) {
        // The verdict is predicted from the model before the table sees the frame. The layout is
        // judged by the service's own reader, so the window and the tag order are what the model
        // adds.
        auto decoded = service::readRelayClientFrame(frame);
        Side& sender = side(role);
        bool accepted = false;
        if (decoded && decoded->isData) {
            // With windowChunks chunks outstanding, the next one must be refused until the peer
            // acknowledges.
            accepted = sender.unacknowledged < relay_frame::windowChunks;
        } else if (decoded) {
            // Acknowledgements must follow delivery order: a tag that is still waiting but is not
            // the oldest is refused, as is one sent when nothing is waiting.
            accepted = !sender.toAcknowledge.empty() &&
                       std::ranges::equal(decoded->acknowledgedTag, sender.toAcknowledge.front());
        }
        const auto forwarding =
            table_.forward(grant_.sessionID, role, *sender.attachment, Bytes(frame.begin(), frame.end()));
        if (forwarding.receiver) forwarding.receiver->flush();
        require((forwarding.outcome == RelayFrameOutcome::forwarded) == accepted,
                "the layout, the window and the oldest tag decide a frame");
        // A refused frame costs the sender its socket. The code is not a normal closure, so the
        // session carries on in a new epoch and the result is true.
        if (!accepted) return loseSocket(role, websocket_close::policyViolation);
        if (decoded->isData) {
            // Counted only after the relay accepted the chunk, so refused frames leave the window
            // as it was.
            ++sender.unacknowledged;
            collect(peerRole(role), frame.subspan(1));
        } else {
            sender.toAcknowledge.pop_front();
            collect(peerRole(role), std::nullopt);
        }
        return true;
    }

    bool sendChunk(RelayRole role, std::size_t length, std::uint8_t fill) {
        Bytes frame(1 + length, fill);
        frame[0] = relay_frame::dataType;
        return sendRaw(role, frame);
    }

    void acknowledgeOldest(RelayRole role) {
        if (side(role).toAcknowledge.empty()) return;
        const Bytes frame = relay_frame::acknowledgementFrame(side(role).toAcknowledge.front());
        // The result can be ignored, since sendRaw returns true both for a forwarded frame and
        // after a refusal. The frame is a separate buffer, so it outlives the tag that sendRaw
        // pops.
        sendRaw(role, frame);
    }

    bool loseSocket(RelayRole role, std::uint16_t code) {
        service::RelayEffects effects(noTimers());
        table_.socketEnded(grant_.sessionID, role, *side(role).attachment, code, effects);
        // The effects must be applied before the checks below, which look at the code the peer's
        // socket was closed with.
        effects.apply();
        // As the socket's handler does once its socket ended.
        side(role).attachment->close(code);
        if (code == websocket_close::normal) {
            require(peer(role).socket->closedWith == websocket_close::sessionEnded,
                    "a normal closure ends the session for the peer");
            // False reaches the step loop and stops it, because no session is left to drive.
            return false;
        }
        require(peer(role).socket->closedWith == websocket_close::epochRestart,
                "a lost side restarts the peer's carrier");
        // Raised before the sides re-attach, because attach compares each ready message with it.
        ++epoch_;
        // Outstanding tags and window counts belong to the old epoch, so both sides start again
        // with an empty window, even the one whose socket was not lost.
        for (Side& each : sides_) each = Side{};
        for (RelayRole each : {RelayRole::host, RelayRole::controller}) attach(each, true);
        return true;
    }

    static constexpr std::uint8_t zero = 0;
    service::RelaySessionTable table_{service::RelayLimits{}};
    service::RelaySessionGrant grant_;
    std::array<Side, 2> sides_;
    std::uint64_t epoch_ = 0;
};

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantely;
    // Without this check, size - 1 would wrap around and the view would reach far past the input.
    if (size == 0) return 0;
    ByteView rest(data + 1, size - 1);
    if (data[0] == 0) {
        judgeJoin(rest);
        return 0;
    }
    RelayFramesHarness harness;
    // The cap bounds the work per input, since an acknowledgement step uses a single byte and a
    // long input could otherwise hold tens of thousands of steps.
    for (int steps = 0; !rest.empty() && steps < 256; ++steps) {
        if (!harness.step(rest)) break;
    }
    return 0;
}

#ifndef VANTELY_LIBFUZZER

// 70000 leaves room for the longest raw step: the mode byte, the op, two length bytes and 65535
// frame bytes make 65539.
int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 70000, "judged and relayed without a crash");
}

#endif
