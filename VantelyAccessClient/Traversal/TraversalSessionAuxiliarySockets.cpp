#include "VantelyAccessClient/Transport/TraversalDatagramIO.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"

// The extra sockets hunting and port prediction open beside the primary one.

namespace vantely {

namespace asio = runtime::asio;

TraversalDatagramIO TraversalSession::makeAuxiliaryDatagram() const {
    auto& s = state();
    if (s.configuration.makeDatagram) return s.configuration.makeDatagram(true);
    return TraversalDatagramIO::open(s.configuration.allowLoopback, auxiliaryBufferSize);
}

std::optional<TraversalDatagramIO> TraversalSession::openAuxiliarySocket(std::int64_t index) {
    auto& s = state();
    // The pool owns the reader's task and closes it with the socket, and the
    // lifetime closes the pool: the reader may hold the session.
    auto reader = [self = shared_from_this(), index](TraversalDatagramIO io) -> asio::awaitable<void> {
        co_await self->actor_.run([&self, &io, index] { return self->receiveDatagrams(std::move(io), index); });
    };
    auto io = s.auxiliary->open(index, std::move(reader), [this] { return makeAuxiliaryDatagram(); });
    if (io) s.auxiliaryIO.insert_or_assign(index, *io);
    return io;
}

}  // namespace vantely
