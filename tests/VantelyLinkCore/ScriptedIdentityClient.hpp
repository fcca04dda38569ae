#pragma once

// An identity client the test scripts: loads and creations wait for the
// test's answers (or get a standing one), and are counted.

#include <memory>
#include <optional>

#include "VantelyLinkCore/LinkIdentityClient.hpp"
#include "tests/VantelyLinkCore/ScriptedAnswers.hpp"

namespace vantely::testing {

class ScriptedIdentityClient {
public:
    LinkIdentityClient client() const {
        auto shared = shared_;
        return LinkIdentityClient{
            .loadExisting = [shared]() -> runtime::asio::awaitable<std::optional<LinkDeviceIdentity>> {
                auto loading = shared->existing.next();
                std::optional<LinkDeviceIdentity> identity = co_await std::move(loading);
                co_return identity;
            },
            .loadOrCreate = [shared]() -> runtime::asio::awaitable<LinkDeviceIdentity> {
                auto loading = shared->created.next();
                LinkDeviceIdentity identity = co_await std::move(loading);
                co_return identity;
            },
        };
    }
    /// Answers to loadExisting.
    ScriptedAnswers<std::optional<LinkDeviceIdentity>>& existing() const { return shared_->existing; }
    /// Answers to loadOrCreate.
    ScriptedAnswers<LinkDeviceIdentity>& created() const { return shared_->created; }

private:
    struct Shared {
        ScriptedAnswers<std::optional<LinkDeviceIdentity>> existing;
        ScriptedAnswers<LinkDeviceIdentity> created;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vantely::testing
