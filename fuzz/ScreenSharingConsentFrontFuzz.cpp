// Feeds a hostile client and hostile VNC servers to the consent front's
// opening. The input's first byte holds the prompt's answer (bit 0), whether
// the VNC password file is usable (bit 1), whether no prompt is installed
// (bit 2) and the size of the client's sends (bits 4 to 7); two 16-bit
// lengths follow: the client's bytes and the first server's, and the rest
// is the fresh server's that the front opens after consent. The client
// sends everything at once, early, then reads until the end; when nothing
// can move any more it leaves. Every run must end with a documented failure
// or a stream consistent with what the servers said, with every connection
// closed.
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "FuzzDriver.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsentFront.hpp"

namespace {

using namespace vantely;
using fuzz::require;
using runtime::asio::awaitable;

/// A server that says its bytes and then ends; it records what it got and whether it was closed.
struct HostileServer {
    std::deque<std::uint8_t> unread;
    Bytes received;
    bool closed = false;
    bool opened = false;

    PreparedNativeScreenSharing prepared() {
        opened = true;
        GatewayByteStream stream;
        stream.receive = [this](std::size_t maximumLength) { return receive(this, maximumLength); };
        stream.send = [this](Bytes bytes, GatewayWritePermit permit) { return send(this, std::move(bytes), permit); };
        stream.close = [this] { closed = true; };
        stream.setAuthorizationDeadline = [](runtime::ContinuousInstant) {};
        stream.connectionPath = [] { return std::optional<GatewayConnectionPath>(); };
        stream.transportSnapshot = [] { return std::optional<GatewayTransportBufferSnapshot>(); };
        return {stream, [] {}};
    }

    static awaitable<std::optional<Bytes>> receive(HostileServer* server, std::size_t maximumLength) {
        if (server->closed) throw GatewayFailure(GatewayError::closed);
        if (server->unread.empty()) co_return std::nullopt;
        auto end = server->unread.begin() + static_cast<long>(std::min(maximumLength, server->unread.size()));
        Bytes chunk(server->unread.begin(), end);
        server->unread.erase(server->unread.begin(), end);
        co_return chunk;
    }
    static awaitable<void> send(HostileServer* server, Bytes bytes, GatewayWritePermit permit) {
        if (server->closed) throw GatewayFailure(GatewayError::closed);
        if (!permit.perform([&] { append(server->received, bytes); })) throw GatewayFailure(GatewayError::closed);
        co_return;
    }
};

/// What the client saw.
struct ClientView {
    Bytes received;
    std::optional<GatewayError> sendFailure, receiveFailure;
    bool done = false;
};

awaitable<void> playClient(GatewayByteStream front, Bytes bytes, std::size_t chunkLength, ClientView* view) {
    try {
        for (std::size_t at = 0; at < bytes.size(); at += chunkLength) {
            Bytes chunk(bytes.begin() + static_cast<long>(at),
                        bytes.begin() + static_cast<long>(std::min(bytes.size(), at + chunkLength)));
            auto sending = front.sendChunk(std::move(chunk), GatewayWritePermit::unrestricted());
            co_await std::move(sending);
        }
    } catch (const GatewayFailure& failure) {
        view->sendFailure = failure.code();
    }
    try {
        for (;;) {
            auto receiving = front.receiveChunk(4096);
            std::optional<Bytes> chunk = co_await std::move(receiving);
            if (!chunk) break;
            append(view->received, *chunk);
        }
    } catch (const GatewayFailure& failure) {
        view->receiveFailure = failure.code();
    }
    view->done = true;
}

/// A usable VNC password file in a folder of its own, removed when the run ends.
class FuzzPasswordFile {
public:
    FuzzPasswordFile() {
        char folder[] = "/tmp/consent-front-fuzz-XXXXXX";
        if (mkdtemp(folder) == nullptr) std::abort();
        folder_ = folder;
        path_ = folder_ + "/passwd";
        const int descriptor = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const std::uint8_t stored[8] = {0x17, 0x52, 0x6b, 0x06, 0x23, 0x4e, 0x58, 0x07};
        if (descriptor < 0 || ::write(descriptor, stored, sizeof stored) != sizeof stored) std::abort();
        ::close(descriptor);
    }
    ~FuzzPasswordFile() { std::filesystem::remove_all(folder_); }
    const std::string& path() const { return path_; }

private:
    std::string folder_, path_;
};

const std::string& usablePasswordFile() {
    static const FuzzPasswordFile file;
    return file.path();
}

awaitable<bool> answerAtOnce(bool allow) { co_return allow; }

void requireDocumented(std::optional<GatewayError> failure) {
    require(!failure || *failure == GatewayError::closed || *failure == GatewayError::adapterViolation ||
                *failure == GatewayError::nativeUnavailable,
            "the client's operations fail only as documented");
}

std::size_t lengthAt(ByteView input, std::size_t offset) {
    return offset + 1 < input.size() ? (std::size_t(input[offset]) << 8 | input[offset + 1]) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const ByteView input(data, size);
    const std::uint8_t flags = input[0];
    ByteView rest = input.subspan(5);
    const std::size_t clientLength = std::min(lengthAt(input, 1), rest.size());
    const Bytes clientBytes(rest.begin(), rest.begin() + static_cast<long>(clientLength));
    rest = rest.subspan(clientLength);
    const std::size_t firstLength = std::min(lengthAt(input, 3), rest.size());

    HostileServer first, second;
    first.unread.assign(rest.begin(), rest.begin() + static_cast<long>(firstLength));
    second.unread.assign(rest.begin() + static_cast<long>(firstLength), rest.end());
    const Bytes firstSaid(first.unread.begin(), first.unread.end());

    const bool allow = flags & 1;
    ScreenSharingConsentSettings settings;
    settings.passwordFile = (flags & 2) ? usablePasswordFile() : std::string("/nonexistent/passwd");
    if (!(flags & 4)) settings.prompt = [allow](ConsentRequest) { return answerAtOnce(allow); };

    {
        runtime::asio::io_context context;
        VirtualHostAccessClock clocks(1'700'000'000.0);
        ScreenSharingConsentFrontServices services{
            .openUpstream = [&] { return second.prepared(); },
            .settings = [&] { return settings; },
            .clock = clocks.clock(),
            .executor = context.get_executor(),
        };
        PreparedNativeScreenSharing front = ScreenSharingConsentFront::wrap(first.prepared(), services);
        ClientView view;
        const std::size_t chunkLength = 1 + std::size_t(flags >> 4) * 37;
        auto client = runtime::spawn(context.get_executor(), playClient(front.stream, clientBytes, chunkLength, &view));
        front.start();
        // One thread, so once nothing is ready nothing can move any more
        // (tasks keep the context's work count up while they wait).
        while (context.poll() > 0) {
        }
        // The client leaves.
        front.stream.close();
        while (context.poll() > 0) {
        }
        require(view.done, "the client's reads end once it has left");
        require(client.isFinished(), "no task of the client outlives it");
        requireDocumented(view.sendFailure);
        requireDocumented(view.receiveFailure);

        // The server's banner reaches the client unchanged, and so does a
        // list the front leaves alone; an extended list gains 32 alone.
        const std::size_t banner = std::min<std::size_t>({12, view.received.size(), firstSaid.size()});
        require(std::equal(view.received.begin(), view.received.begin() + static_cast<long>(banner), firstSaid.begin()),
                "the banner is relayed unchanged");
        require(first.closed, "the first server's connection is closed at the end");
        require(!second.opened || second.closed, "a fresh connection is closed at the end");
        require(!second.opened || (allow && !(flags & 4)), "a fresh connection only after the local user allowed");
        const Bytes loginVersion = bytesOf("RFB 003.008\n");
        require(
            second.received.empty() || (second.received.size() >= loginVersion.size() &&
                                        std::equal(loginVersion.begin(), loginVersion.end(), second.received.begin())),
            "a fresh server hears version 3.8 first");
    }
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) { return vantely::fuzz::runStandalone(argc, argv, 4096, "ended consistently"); }

#endif
