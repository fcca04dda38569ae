/*
 * Reads service settings from a scratch home and checks both the values that result and the
 * failures. Each read takes a user environment, which decides the folder, and a lookup function
 * that stands for the process's variables, so the machine's real configuration does not enter.
 * SettingsHome bundles the two, and its failureOf turns the exception into text that can be
 * searched for the offending file or variable. The last test concerns the settings kept for the
 * whole process, which is shared state and has to be put back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "Platform/Settings/ServiceSettingsFailure.hpp"
#include "Platform/Settings/ServiceSettingsFile.hpp"
#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/support/Subprocess.hpp"

// The configuration file and its variables: what a well-formed file sets,
// and every kind of file or variable that is refused with its name rather
// than replaced by the built-in values.

namespace vantely::settings {
namespace {

namespace fs = std::filesystem;

using Variables = std::map<std::string, std::string>;

// The body is far too short to be a real certificate, yet the tests expect it to be read and kept
// unchanged; they rest on the BEGIN and END lines, not on decoding.
const std::string authorityText = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

/// A home of its own with the configuration folder made.
class SettingsHome {
public:
    // The order of these four members matters: each is initialised from the one before it, and
    // members are initialised in the order they are declared.
    testing::TemporaryDirectory temporary;
    fs::path home = temporary.path();
    fs::path folder = home / ".config" / "vantely-link";
    fs::path file = folder / "service.json";

    SettingsHome() { fs::create_directories(folder); }

    // Only home is set, so the folder looked in is .config under it.
    files::UserEnvironment environment() const { return {.home = home.string()}; }

    // Variables come from the map, not from the process, so a variable set on the machine cannot
    // change a result. A name absent from the map gives nullopt, which differs from an empty
    // value: an empty VANTELY_ACCESS_SERVICE_HOST is refused, an absent one is not.
    ServiceSettings read(const Variables& variables = {}) const {
        return readServiceSettings(environment(), [variables](const char* name) -> std::optional<std::string> {
            auto found = variables.find(name);
            if (found == variables.end()) return std::nullopt;
            return found->second;
        });
    }

    /// The failure's text, or none when the settings were read.
    std::optional<std::string> failureOf(const Variables& variables = {}) const {
        // Only ServiceSettingsFailure is turned into text. Another exception passes through and
        // fails the test, so a wrong kind of error is not mistaken for a proper refusal.
        try {
            read(variables);
        } catch (const ServiceSettingsFailure& failure) {
            return std::string(failure.what());
        }
        return std::nullopt;
    }
};

// SettingsHome is kept apart from the fixture so that the table test can make a new home per case;
// ::testing::Test is abstract and could not be created that way. The leading :: is needed because
// plain testing means vantely::testing here.
class ServiceSettingsFileTest : public ::testing::Test, public SettingsHome {};

TEST_F(ServiceSettingsFileTest, WithoutAFileTheSettingsAreTheBuiltInOnes) {
    const auto settings = read();
    EXPECT_EQ(settings, ServiceSettings{});
    EXPECT_EQ(settings.serviceHost, "access.vantely.app");
    EXPECT_EQ(settings.stunServers, (std::vector<STUNServer>{{"stun.vantely.app", 3478}, {"stun.vantely.net", 19302}}));
    EXPECT_EQ(settings.trustedAuthoritiesFile, std::nullopt);
    EXPECT_EQ(settings.serviceBaseURL().absoluteString(), "https://access.vantely.app");
    EXPECT_FALSE(settings.allowsLocalHTTP());
    // Without a home there is no folder to look in, and nothing was configured.
    EXPECT_EQ(readServiceSettings({}, [](const char*) { return std::nullopt; }), ServiceSettings{});
}

TEST_F(ServiceSettingsFileTest, AFileSetsEachFieldItNamesAndLeavesTheOthers) {
    testing::placeFile(folder / "authority.pem", authorityText, 0644);
    testing::placeFile(file,
                       R"({"serviceHost": "access.example.org",
                           "stunServers": [{"host": "stun.example.org", "port": 3478}],
                           "trustedAuthorities": "authority.pem", "comment": "unknown keys are ignored"})",
                       0644);
    auto settings = read();
    EXPECT_EQ(settings.serviceHost, "access.example.org");
    EXPECT_EQ(settings.stunServers, (std::vector<STUNServer>{{"stun.example.org", 3478}}));
    // The file gave a bare "authority.pem"; a relative name is resolved against the configuration
    // folder, not the working directory.
    EXPECT_EQ(settings.trustedAuthoritiesFile, folder / "authority.pem");
    EXPECT_EQ(settings.trustedAuthorities, authorityText);
    EXPECT_EQ(settings.serviceBaseURL().absoluteString(), "https://access.example.org");

    // An empty list is a choice, not an absence: it turns the built-in STUN servers off, whereas
    // leaving the key out, as serviceHost is here, keeps the built-in value.
    testing::placeFile(file, R"({"stunServers": []})");
    settings = read();
    EXPECT_EQ(settings.serviceHost, "access.vantely.app");
    EXPECT_TRUE(settings.stunServers.empty()) << "no STUN server at all";

    // XDG_CONFIG_HOME, when absolute, names the base instead of ~/.config.
    fs::create_directories(home / "elsewhere" / "vantely-link");
    // The file under ~/.config is still there and names no host, so reading it by mistake would
    // give access.vantely.app instead of b.example.org.
    testing::placeFile(home / "elsewhere" / "vantely-link" / "service.json", R"({"serviceHost": "b.example.org"})");
    files::UserEnvironment configured{.home = home.string(), .configHome = (home / "elsewhere").string()};
    EXPECT_EQ(readServiceSettings(configured, [](const char*) { return std::nullopt; }).serviceHost, "b.example.org");
}

TEST_F(ServiceSettingsFileTest, TheVariablesOverrideTheFile) {
    testing::placeFile(file, R"({"serviceHost": "access.example.org"})");
    auto settings = read({{"VANTELY_ACCESS_SERVICE_HOST", "access.example.net"}});
    EXPECT_EQ(settings.serviceHost, "access.example.net");
    // The URL variable moves only where requests go. serviceHost, and secureServiceURL with it,
    // keep the file's host, and the URL keeps its trailing slash as written.
    settings = read({{"VANTELY_ACCESS_SERVICE_URL", "http://127.0.0.1:8080/"}});
    EXPECT_EQ(settings.serviceHost, "access.example.org") << "links still name the configured host";
    EXPECT_EQ(settings.serviceBaseURL().absoluteString(), "http://127.0.0.1:8080/");
    EXPECT_EQ(settings.secureServiceURL().absoluteString(), "https://access.example.org");
    EXPECT_TRUE(settings.allowsLocalHTTP());
    // The upper-case URL is still accepted as a value: read() does not throw, it merely does not
    // permit local HTTP.
    EXPECT_FALSE(read({{"VANTELY_ACCESS_SERVICE_URL", "HTTP://127.0.0.1:8080"}}).allowsLocalHTTP())
        << "only the scheme as written counts";
}

TEST_F(ServiceSettingsFileTest, AnUnusableFileOrVariableIsAFailureNamingIt) {
    struct Case {
        const char* label;
        // Receives the home as an argument because the one it prepares is created later, in the
        // loop.
        std::function<void(SettingsHome&)> arrange;
        Variables variables;
        // Text the failure must contain. For a bad authority file this is that file's name, not
        // service.json, so the user is sent to the right place.
        std::string named;
    };
    const std::string large(largestServiceSettingsFileBytes + 1, ' ');
    // Text and mode are captured by value, since the returned function runs after this call has
    // ended. With the default 0600 only the text can be at fault; the cases with "{}" and 0664 or
    // 0606 reverse that.
    auto placed = [](std::string text, mode_t mode = 0600) {
        return [text, mode](SettingsHome& t) { testing::placeFile(t.file, text, mode); };
    };
    // Nine entries with ports 3478 to 3486, each acceptable by itself, so the number of servers is
    // what gets refused. The comma is put before every entry but the first.
    const std::string servers9 = [] {
        std::string list;
        for (int index = 0; index < 9; ++index)
            list += std::string(index ? "," : "") + R"({"host": "s.example.org", "port": )" + std::to_string(3478 + index) + "}";
        return R"({"stunServers": [)" + list + "]}";
    }();
    const Case cases[] = {
        {"not JSON", placed("{serviceHost"), {}, "service.json"},
        {"not an object", placed("[]"), {}, "service.json"},
        {"a host of the wrong type", placed(R"({"serviceHost": 7})"), {}, "service.json"},
        {"a host with a port", placed(R"({"serviceHost": "a.example.org:8443"})"), {}, "service.json"},
        {"a host with a path", placed(R"({"serviceHost": "a.example.org/x"})"), {}, "service.json"},
        {"an empty host", placed(R"({"serviceHost": ""})"), {}, "service.json"},
        {"nine STUN servers", placed(servers9), {}, "service.json"},
        {"a STUN server without a port", placed(R"({"stunServers": [{"host": "s.example.org"}]})"), {}, "service.json"},
        {"a STUN port of 0", placed(R"({"stunServers": [{"host": "s.example.org", "port": 0}]})"), {}, "service.json"},
        {"a STUN port past 65535", placed(R"({"stunServers": [{"host": "s.example.org", "port": 65536}]})"), {},
         "service.json"},
        {"too large", placed(large), {}, "service.json"},
        {"writable by the group", placed("{}", 0664), {}, "service.json"},
        {"writable by others", placed("{}", 0606), {}, "service.json"},
        {"another user's", [](SettingsHome& t) {
             testing::placeFile(t.file, "{}");
             ASSERT_EQ(::chown(t.file.c_str(), 65534, 65534), 0);
         }, {}, "service.json"},
        {"a symbolic link", [](SettingsHome& t) {
             testing::placeFile(t.folder / "real.json", "{}");
             // The relative target is resolved from the link's own folder and so reaches
             // real.json, a file that would be accepted. The refusal is therefore about the link.
             fs::create_symlink("real.json", t.file);
         }, {}, "service.json"},
        {"a folder", [](SettingsHome& t) { fs::create_directory(t.file); }, {}, "service.json"},
        {"a missing authority file", placed(R"({"trustedAuthorities": "missing.pem"})"), {}, "missing.pem"},
        {"an authority file without a certificate", [](SettingsHome& t) {
             testing::placeFile(t.folder / "authority.pem", "not a certificate");
             testing::placeFile(t.file, R"({"trustedAuthorities": "authority.pem"})");
         }, {}, "authority.pem"},
        {"an authority file others may write", [](SettingsHome& t) {
             // The same text is read without complaint at 0644 in the earlier test, so the mode
             // 0666 alone is the cause here.
             testing::placeFile(t.folder / "authority.pem", authorityText, 0666);
             testing::placeFile(t.file, R"({"trustedAuthorities": "authority.pem"})");
         }, {}, "authority.pem"},
        {"a host variable that is no host", placed("{}"), {{"VANTELY_ACCESS_SERVICE_HOST", "a b"}},
         "VANTELY_ACCESS_SERVICE_HOST"},
        {"an empty host variable", placed("{}"), {{"VANTELY_ACCESS_SERVICE_HOST", ""}}, "VANTELY_ACCESS_SERVICE_HOST"},
        {"a URL variable that is no URL", placed("{}"), {{"VANTELY_ACCESS_SERVICE_URL", "not a url"}},
         "VANTELY_ACCESS_SERVICE_URL"},
    };
    for (const auto& c : cases) {
        // A new home for each case: a service.json left by the one before would make
        // create_symlink throw and could hide what the next case is about.
        SettingsHome t;
        c.arrange(t);
        const auto failure = t.failureOf(c.variables);
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(failure.has_value()) << c.label << " was read";
        EXPECT_NE(failure->find(c.named), std::string::npos) << c.label << ": " << *failure;
    }
}

TEST_F(ServiceSettingsFileTest, TheProcessKeepsWhatItReadUntilATestReplacesIt) {
    ServiceSettings chosen;
    chosen.serviceHost = "access.example.org";
    replaceProcessServiceSettings(chosen);
    EXPECT_EQ(processServiceSettings(), chosen);
    EXPECT_EQ(processServiceSettings().serviceHost, "access.example.org");
    // The replacement outlives the test within this process, so it is withdrawn for those that
    // follow. The checks above are EXPECT rather than ASSERT, so a failed one still lets this line
    // run.
    replaceProcessServiceSettings(std::nullopt);
}

}  // namespace
}  // namespace vantely::settings
