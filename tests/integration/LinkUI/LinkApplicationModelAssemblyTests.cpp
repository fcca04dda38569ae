// The live application model as the program assembles it, in a home of the
// test's own, beside a running service stand-in: which services the service
// URL allows, that assembling sends the stand-in nothing, the device name
// and the stored transport test policy.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "VantelyAccessClient/Pairing/PairingCoordinator.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/TransportTestSettingsModel.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/ScopedServiceSettings.hpp"
#include "tests/support/TestLinkPlatform.hpp"

namespace vantely::testing {
namespace {

/// Sets environment variables for one test and puts the old values back.
class LinkAssemblyEnvironment {
public:
    // Only the first call for a name saves the old value; a second one would otherwise record the
    // test's own value as the original. The text is copied because the pointer from getenv may not
    // outlive a later setenv. An empty optional means the variable was unset, which differs from
    // set but empty.
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* previous = ::getenv(name.c_str());
            saved_[name] = previous ? std::optional<std::string>(previous) : std::nullopt;
        }
        // No value removes the variable, while an empty string sets it to empty. The last
        // argument, 1, makes setenv replace an existing value.
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~LinkAssemblyEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class LinkApplicationAssembly : public ::testing::Test {
protected:
    void SetUp() override {
        service.restart({"--pairing-request-digests", standInFolder.file("digests")});
        ASSERT_TRUE(service.answers());
        for (const auto* folder : {"data", "state", "cache", "runtime"})
            std::filesystem::create_directories(home.file(folder));
        ::chmod(home.file("runtime").c_str(), 0700);
        // These must be set before assemble(), since live() is handed no folders; the stored
        // policy, for one, is found below the data folder named here.
        environment.set("HOME", home.path());
        environment.set("XDG_DATA_HOME", home.file("data"));
        environment.set("XDG_STATE_HOME", home.file("state"));
        environment.set("XDG_CACHE_HOME", home.file("cache"));
        environment.set("XDG_RUNTIME_DIR", home.file("runtime"));
    }

    std::shared_ptr<LinkApplicationModel> assemble(const std::optional<std::string>& serviceURL) {
        settings::ServiceSettings chosen;
        // The URL reaches the model only through these settings, so they are put in place before
        // live() is called. The fixture holds them afterwards, until the next assemble() or the
        // end of the test.
        chosen.serviceURL = serviceURL;
        configured.reset();
        configured.emplace(chosen);
        return LinkApplicationModel::live(TemporarySharingNetworking::unavailable(), false,
                                          desktop.platform(runtime::Clock::continuous()),
                                          runtime::Clock::continuous());
    }

    /// The pairing requests the stand-in received.
    std::vector<std::string> receivedRequests() const {
        // If the file does not exist, the stream fails to open, getline stops at once and the list
        // is empty, which reads as no requests.
        std::ifstream file(standInFolder.file("digests"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    TemporaryDirectory standInFolder;
    LoopbackServiceStandIn service;
    TemporaryDirectory home;
    // Declared after `home`, so it is destroyed first: the variables get their old values back
    // before the folders they point to go away.
    LinkAssemblyEnvironment environment;
    std::optional<ScopedServiceSettings> configured;
    TestLinkPlatform desktop;
    boost::asio::io_context main;
    // Built from the executor of `main`, so it must stay declared after it; it is also taken down
    // before the context it refers to.
    runtime::MainActor::Installation installation = runtime::MainActor::install(main.get_executor());
};

// One configured URL and what the assembled model must then offer. A case without a URL must leave
// `takenAsGiven` false, because the test reads the URL only when that flag is set.
struct AssemblyCase {
    std::string name;
    /// "PORT" stands for the stand-in's port.
    std::optional<std::string> serviceURL;
    /// The configured whole URL is used; otherwise the built-in one.
    bool takenAsGiven;
    bool insecure;
    // Covers the authorization and the gateway together: both exist or neither does.
    bool hostAccess;
    bool pairing;
    bool sharing;
};

class LinkApplicationAssemblyURL : public LinkApplicationAssembly,
                                   public ::testing::WithParamInterface<AssemblyCase> {};

TEST_P(LinkApplicationAssemblyURL, TheServiceURLDecidesWhichServicesExist) {
    const auto& expected = GetParam();
    auto url = expected.serviceURL;
    if (url) {
        if (const auto port = url->find("PORT"); port != std::string::npos)
            url->replace(port, 4, std::to_string(service.port()));
    }

    auto model = assemble(url);

    // The endpoint exists in every case, even where the URL rules out all the services that would
    // use it.
    ASSERT_TRUE(model->endpoint());
    EXPECT_EQ(model->endpoint()->allowsInsecureTransport, expected.insecure);
    const std::string builtIn = "https://access.vantely.app";
    EXPECT_EQ(model->endpoint()->baseURL.absoluteString(), expected.takenAsGiven ? *url : builtIn);
    EXPECT_EQ(model->authorization() != nullptr, expected.hostAccess);
    EXPECT_EQ(model->gateway() != nullptr, expected.hostAccess);
    EXPECT_EQ(model->coordinator() != nullptr, expected.pairing);
    EXPECT_EQ(model->runtime() != nullptr, expected.sharing);
    EXPECT_TRUE(model->controller());
    EXPECT_FALSE(model->isPreview());
    // Assembling alone must not start the background work either; both tasks are still absent.
    EXPECT_FALSE(model->connectivityTask());
    EXPECT_FALSE(model->snapshotTask());
    EXPECT_TRUE(receivedRequests().empty()) << "assembling contacts nothing";
}

// The unset URL and the lower-case loopback one bring every service. The other two URLs are kept
// exactly as written but bring none: the same loopback address with "HTTP" in capitals is not
// granted insecure transport, and HTTPS alone does not admit another host. The names become test
// name suffixes, so they must be unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    URLs, LinkApplicationAssemblyURL,
    ::testing::Values(AssemblyCase{"unset", std::nullopt, false, false, true, true, true},
                      AssemblyCase{"loopbackHTTP", std::string("http://127.0.0.1:PORT"), true, true, true, true,
                                   true},
                      AssemblyCase{"capitalHTTP", std::string("HTTP://127.0.0.1:PORT"), true, false, false, false,
                                   false},
                      AssemblyCase{"otherHost", std::string("https://elsewhere.invalid"), true, false, false, false,
                                   false}),
    [](const auto& info) { return info.param.name; });

TEST_F(LinkApplicationAssembly, AHostWithoutANameSignsAsMac) {
    desktop.hostName = "";
    auto model = assemble(service.origin("http"));
    ASSERT_TRUE(model->coordinator());

    // Awaited on a background executor, because nothing in this fixture runs the `main` context
    // and work queued there would not proceed.
    const auto device = awaitOn(traversalExecutor(), model->coordinator()->localDevice());

    EXPECT_EQ(device.name, "Mac");
    EXPECT_TRUE(receivedRequests().empty());
}

TEST_F(LinkApplicationAssembly, TheHostNameNamesTheDevice) {
    desktop.hostName = "Studio";
    auto model = assemble(service.origin("http"));
    const auto device = awaitOn(traversalExecutor(), model->coordinator()->localDevice());
    EXPECT_EQ(device.name, "Studio");
}

// Content and the policy expected from it. An empty string is a file of zero bytes, which is a
// different case from no file at all.
struct StoredPolicyCase {
    std::string name;
    /// The file's content; none: no file.
    std::optional<std::string> content;
    TransportTestPolicy expected;
};

class LinkApplicationAssemblyPolicy : public LinkApplicationAssembly,
                                      public ::testing::WithParamInterface<StoredPolicyCase> {};

TEST_P(LinkApplicationAssemblyPolicy, TheStoredPolicyIsLoadedAtOnceOrTheDefaultTaken) {
    // The file has to be there before assemble(), as the policy is read during assembly. Folder
    // and file are open to the owner only, 0700 and 0600.
    if (const auto& content = GetParam().content) {
        const auto folder = std::filesystem::path(home.file("data")) / "vantely-link";
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        // The unnamed stream closes at the end of this statement, so the content is on disk before
        // the mode is changed and the model reads it.
        std::ofstream(folder / "transport-tests.json") << *content;
        ::chmod((folder / "transport-tests.json").c_str(), 0600);
    }

    auto model = assemble(std::nullopt);

    // Checked straight after assembly without running the main loop, so a policy loaded by a later
    // task would not show up here.
    EXPECT_EQ(model->transportTests().policy(), GetParam().expected);
    EXPECT_FALSE(model->transportTests().isPreview());
}

// Only the well-formed file changes the result; a missing, malformed, empty or blank 2048-byte
// file falls back to the default without failing the assembly.
INSTANTIATE_TEST_SUITE_P(
    Files, LinkApplicationAssemblyPolicy,
    ::testing::Values(StoredPolicyCase{"none", std::nullopt, TransportTestPolicy::defaultPolicy()},
                      StoredPolicyCase{"stored", std::string(R"({"directTCP":false,"directUDP":true})"),
                                       TransportTestPolicy{.directTCP = false, .directUDP = true}},
                      StoredPolicyCase{"notJSON", std::string("{{{"), TransportTestPolicy::defaultPolicy()},
                      StoredPolicyCase{"empty", std::string(""), TransportTestPolicy::defaultPolicy()},
                      StoredPolicyCase{"tooLarge", std::string(2048, ' '), TransportTestPolicy::defaultPolicy()}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantely::testing
