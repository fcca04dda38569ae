#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <span>

#include <boost/system/error_code.hpp>

#include "Platform/Core/Bytes.hpp"

// One TLS connection's records, kept apart from its socket: ciphertext from
// the network is fed in, plaintext read out, plaintext written in and
// ciphertext taken out, all through memory the socket layer owns, without
// copies of its own. The socket layer decides when to touch the network, so
// a read can hand over every record that already arrived and a write can put
// many records on the wire in one system call. Not thread-safe: one strand
// drives it.

namespace vantely::net {

class TLSRecordEngine {
public:
    enum class Progress {
        /// The handshake finished, or a read produced bytes.
        done,
        /// More ciphertext from the network is needed first.
        needsInput,
        /// The peer ended its sending with a close_notify.
        peerClosed,
        failed,
    };

    /// Takes ownership of `connection` and puts it in client or server mode.
    TLSRecordEngine(SSL* connection, bool client);
    ~TLSRecordEngine();
    TLSRecordEngine(const TLSRecordEngine&) = delete;
    TLSRecordEngine& operator=(const TLSRecordEngine&) = delete;

    SSL* native() const { return connection_; }

    /// One handshake step; `error` is set when it fails.
    Progress handshake(boost::system::error_code& error);
    /// Fills `into` with as much plaintext as the fed ciphertext holds (at
    /// least one byte when done) without asking for more; `count` is how much.
    Progress read(std::span<std::uint8_t> into, std::size_t& count, boost::system::error_code& error);
    /// At least as much plaintext as a read could produce now: the fed
    /// ciphertext not yet read, what the library holds decrypted, and a
    /// whole record's worth when it holds anything else or has read the
    /// peer's close; 0 only when a read would need input.
    std::size_t readableBound() const;
    /// Encrypts all of `plaintext` into the output.
    bool write(ByteView plaintext, boost::system::error_code& error);

    /// Ciphertext that arrived from the network, once a step needed input.
    /// The engine reads it in place: it must stay as it is until a step
    /// needs input again.
    void feed(ByteView ciphertext) { input_ = ciphertext; }
    bool hasOutput() const { return !output_.empty(); }
    std::size_t outputSize() const { return output_.size(); }
    /// Swaps the ciphertext waiting to be sent into `into`; the engine keeps
    /// the old contents of `into` as room for the next records.
    void takeOutput(Bytes& into);

private:
    friend struct TLSRecordEngineBIO;

    Progress judge(int result, boost::system::error_code& error);

    SSL* connection_;
    ByteView input_;
    Bytes output_;
};

}  // namespace vantely::net
