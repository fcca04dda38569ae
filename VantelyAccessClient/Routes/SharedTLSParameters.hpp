#pragma once

#include <functional>
#include <memory>

#include "Platform/Net/TLSParameters.hpp"
#include "Platform/Runtime/Asio.hpp"

// One set of TLS parameters for all the dials of a connect plan: building
// them asks for the identity, checks the signer and makes an OpenSSL
// context, which is a good part of a short dial. The first caller builds;
// callers that come while it builds wait for the same result; a success is
// kept, a failure is not (the next caller builds again).

namespace vantely {

class SharedTLSParameters {
public:
    using Provider = std::function<runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>>()>;

    /// A provider that runs `build` once for all its callers (and its copies).
    static Provider over(Provider build);

private:
    struct State;
    static runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>> get(std::shared_ptr<State> state);
};

}  // namespace vantely
