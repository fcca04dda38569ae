#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"

// One connected Unix stream socket touched only on its own strand: reads
// and writes run there as small coroutines that callers await from any task,
// and close() posts there. Cancelling a task that waits in one of them closes
// the connection (an Asio operation left to its own cancellation may touch
// freed memory); that task then fails with the runtime's TaskCancelled.
// Every other failure after a close() of this side is
// net::SocketError::closedLocally.

namespace vantely::ipc {

class LocalStreamConnection : public std::enable_shared_from_this<LocalStreamConnection> {
public:
    using Socket = runtime::asio::local::stream_protocol::socket;

    /// Adopts a connected socket whose executor is a strand of its own.
    static std::shared_ptr<LocalStreamConnection> adopt(Socket socket);
    /// Connects to the socket at `path`; throws boost::system::system_error
    /// (ENOENT when nothing is there, ECONNREFUSED when nothing listens), or
    /// TaskCancelled when the connecting task is cancelled.
    static runtime::asio::awaitable<std::shared_ptr<LocalStreamConnection>> connect(
        runtime::asio::any_io_executor executor, std::filesystem::path path);

    LocalStreamConnection(const LocalStreamConnection&) = delete;
    LocalStreamConnection& operator=(const LocalStreamConnection&) = delete;

    /// The socket's descriptor, for the peer check before any traffic.
    int descriptor() const { return descriptor_; }
    /// The next 1 to `maximumLength` bytes; nothing once the peer has
    /// finished sending. Throws boost::system::system_error.
    runtime::asio::awaitable<std::optional<Bytes>> receive(std::size_t maximumLength);
    /// Writes all of `buffers`, which stay the caller's until this returns.
    runtime::asio::awaitable<void> send(std::vector<runtime::asio::const_buffer> buffers);
    /// Closes the socket on its strand, ending pending operations; any
    /// thread, any number of times.
    void close();

private:
    explicit LocalStreamConnection(Socket socket);

    /// Starts a socket operation on the socket's strand for the awaiting task.
    template <class Start>
    runtime::asio::awaitable<std::optional<std::size_t>> onStrand(Start start);

    runtime::asio::any_io_executor strand_;
    Socket socket_;
    int descriptor_ = -1;
    std::atomic<bool> closed_{false};
};

}  // namespace vantely::ipc
