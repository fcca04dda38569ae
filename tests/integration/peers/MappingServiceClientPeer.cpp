// A client of the port-mapping service, for the tests that meet the service
// as real processes. It must run as `vantely-link` in a folder beside (a hard
// link of) `vantely-link-mapping`, as the program is installed, so both ends'
// peer checks pass as they would in use:
//
//   vantely-link --role app|worker [--service-argument ARG]...
//
// Each ARG is appended to the command that starts the service. Commands come
// on standard input, one a line; each event is one line on standard output:
//
//   connect                                  connected | unavailable TEXT
//   send DOCUMENT                            reply JSON | ended
//   hello app|worker true|false [VERSION]    reply JSON | ended
//   declare GENERATION [tcp|udp/PORT/ipv4|ipv6]...   reply JSON | ended
//   status                                   reply JSON | ended
//   close                                    closed
//
// While connected, each pushed state prints `state JSON`, and the end of the
// connection `ended`. A command it cannot run prints `failed TEXT`. At the end
// of its input it closes the connection and exits 0.

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/IPC/IPCError.hpp"
#include "Platform/IPC/LocalServiceClient.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceName.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// Longer than any document a test sends, oversized ones included.
constexpr std::size_t clientPeerLongestLine = 256 * 1024;

void clientPeerSay(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << line << std::endl;
}

/// The next input line, at most `clientPeerLongestLine` bytes (the rest of a
/// longer one is skipped and it comes back as nothing); false at the end.
bool clientPeerReadLine(std::optional<std::string>& line) {
    std::string text;
    bool tooLong = false;
    for (int character; (character = std::cin.get()) != std::char_traits<char>::eof();) {
        if (character == '\n') {
            line = tooLong ? std::nullopt : std::optional(std::move(text));
            return true;
        }
        if (text.size() < clientPeerLongestLine)
            text.push_back(static_cast<char>(character));
        else
            tooLong = true;
    }
    if (text.empty() && !tooLong) return false;
    line = tooLong ? std::nullopt : std::optional(std::move(text));
    return true;
}

MappingClientRole clientPeerRoleOf(const std::string& text) {
    if (text == "app") return MappingClientRole::app;
    if (text == "worker") return MappingClientRole::worker;
    throw std::invalid_argument("expected app or worker, got '" + text.substr(0, 16) + "'");
}

std::uint64_t clientPeerNumberOf(const std::string& text, std::uint64_t largest) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("bad number '" + text.substr(0, 24) + "'");
    const auto value = std::stoull(text);
    if (value > largest) throw std::invalid_argument("number out of range '" + text + "'");
    return value;
}

/// A signed decimal, so a test can state any version.
std::int64_t clientPeerVersionOf(const std::string& text) {
    const bool negative = text.starts_with('-');
    const auto magnitude = clientPeerNumberOf(
        negative ? text.substr(1) : text, std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0));
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

/// The same listener always gets the same id, so a declaration that repeats
/// it keeps its demand. A fixed prefix, the custom version (8) and the
/// RFC 9562 variant, then the listener.
UUID clientPeerDemandId(MappingTransport transport, std::uint16_t port, MappingFamily family) {
    UUID::Storage bytes{0x56, 0x4c, 0x4d, 0x50, 0x00, 0x00, 0x80, 0x00, 0x80};
    bytes[12] = static_cast<std::uint8_t>(transport);
    bytes[13] = static_cast<std::uint8_t>(family);
    bytes[14] = static_cast<std::uint8_t>(port >> 8);
    bytes[15] = static_cast<std::uint8_t>(port & 0xff);
    return UUID(bytes);
}

/// "tcp/5901/ipv4" as a demand.
MappingDemandSpec clientPeerDemandOf(const std::string& text) {
    std::istringstream parts(text);
    std::string transport, port, family;
    std::getline(parts, transport, '/');
    std::getline(parts, port, '/');
    std::getline(parts, family);
    if ((transport != "tcp" && transport != "udp") || (family != "ipv4" && family != "ipv6"))
        throw std::invalid_argument("expected tcp|udp/PORT/ipv4|ipv6, got '" + text.substr(0, 24) + "'");
    MappingDemandSpec demand;
    demand.transport = transport == "tcp" ? MappingTransport::tcp : MappingTransport::udp;
    demand.family = family == "ipv4" ? MappingFamily::ipv4 : MappingFamily::ipv6;
    demand.port = static_cast<std::uint16_t>(clientPeerNumberOf(port, 65535));
    demand.id = clientPeerDemandId(demand.transport, demand.port, demand.family);
    return demand;
}

std::vector<std::string> clientPeerWords(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

/// The document of a command line other than connect, send and close.
std::string clientPeerCommandDocument(const std::vector<std::string>& words) {
    if (words[0] == "hello" && (words.size() == 3 || words.size() == 4)) {
        if (words[2] != "true" && words[2] != "false") throw std::invalid_argument("expected true or false");
        MappingCommand::Hello hello;
        hello.role = clientPeerRoleOf(words[1]);
        hello.policy.systemFallback = words[2] == "true";
        hello.version = words.size() == 4 ? clientPeerVersionOf(words[3]) : MappingServiceConfiguration::version;
        return encodeMappingCommand(MappingCommand{hello});
    }
    if (words[0] == "declare" && words.size() >= 2) {
        MappingCommand::Declare declare;
        declare.generation = clientPeerNumberOf(words[1], std::numeric_limits<std::uint64_t>::max());
        for (std::size_t i = 2; i < words.size(); ++i) declare.demands.push_back(clientPeerDemandOf(words[i]));
        return encodeMappingCommand(MappingCommand{declare});
    }
    if (words[0] == "status" && words.size() == 1)
        return encodeMappingCommand(MappingCommand{MappingCommand::Status{}});
    throw std::invalid_argument("unknown command '" + words[0].substr(0, 24) + "'");
}

/// A document of the service, compact, as this client understands it.
std::string clientPeerReplyText(const std::string& document) {
    try {
        return "reply " + encodeMappingReply(decodeMappingReply(document));
    } catch (const std::exception& error) {
        return std::string("failed undecodable reply: ") + error.what();
    }
}

std::string clientPeerStateText(const std::string& document) {
    try {
        return "state " + encodeMappingStateSnapshot(decodeMappingStateSnapshot(document));
    } catch (const std::exception& error) {
        return std::string("failed undecodable state: ") + error.what();
    }
}

class MappingServiceClientPeer {
public:
    MappingServiceClientPeer(MappingClientRole role, std::vector<std::string> serviceArguments)
        : role_(role), serviceArguments_(std::move(serviceArguments)) {}

    void run() {
        for (std::optional<std::string> line; clientPeerReadLine(line);) {
            if (!line) {
                clientPeerSay("failed line too long");
                continue;
            }
            try {
                perform(*line);
            } catch (const std::exception& error) {
                clientPeerSay(std::string("failed ") + error.what());
            }
        }
        close();
    }

private:
    void perform(const std::string& line) {
        const auto words = clientPeerWords(line);
        if (words.empty()) return;
        if (words[0] == "connect") return connect();
        if (words[0] == "close") {
            close();
            return clientPeerSay("closed");
        }
        if (words[0] == "send") {
            // The document as typed, after the word and one space.
            const auto start = line.find("send") + 5;
            return request(start < line.size() ? line.substr(start) : std::string());
        }
        request(clientPeerCommandDocument(words));
    }

    void connect() {
        if (client_ && !ended_->load()) throw std::logic_error("already connected");
        close();
        const auto directory = std::filesystem::canonical("/proc/self/exe").parent_path();
        const auto service = directory / "vantely-link-mapping";
        ipc::LocalClientSettings settings;
        settings.serviceName = mappingServiceName(role_);
        settings.environment = files::UserEnvironment::ofProcess();
        settings.expectedPeerExecutable = std::filesystem::weakly_canonical(service);
        std::vector<std::string> spawn{service.string(), "--role", std::string(caseName(role_))};
        spawn.insert(spawn.end(), serviceArguments_.begin(), serviceArguments_.end());
        settings.spawnArguments = spawn;
        settings.maximumDocumentBytes = MappingServiceConfiguration::maximumReplyBytes;
        settings.clock = runtime::Clock::continuous();
        try {
            client_ = testing::awaitOn(thread_.executor(),
                                       ipc::LocalServiceClient::connect(thread_.executor(), std::move(settings)));
        } catch (const std::exception& error) {
            return clientPeerSay(std::string("unavailable ") + error.what());
        }
        ended_ = std::make_shared<std::atomic<bool>>(false);
        closing_ = std::make_shared<std::atomic<bool>>(false);
        clientPeerSay("connected");
        printing_ = runtime::spawn(thread_.executor(), printStates(client_->pushedStates(), ended_, closing_));
    }

    void request(std::string document) {
        if (!client_) throw std::logic_error("not connected");
        std::optional<std::string> reply;
        try {
            reply = testing::awaitOn(thread_.executor(), client_->request(std::move(document)));
        } catch (const std::system_error& error) {
            if (error.code() != ipc::IPCError::connectionEnded) throw;
        }
        if (reply) return clientPeerSay(clientPeerReplyText(*reply));
        // Every request is answered, even after the end was told.
        ended_->store(true);
        clientPeerSay("ended");
    }

    void close() {
        if (!client_) return;
        closing_->store(true);
        client_->close();
        testing::awaitOn(thread_.executor(), printing_->join());
        client_.reset();
        printing_.reset();
    }

    static asio::awaitable<void> printStates(runtime::AsyncStream<std::string> states,
                                             std::shared_ptr<std::atomic<bool>> ended,
                                             std::shared_ptr<std::atomic<bool>> closing) {
        for (;;) {
            auto next = states.next();
            const auto state = co_await std::move(next);
            if (!state) break;
            clientPeerSay(clientPeerStateText(*state));
        }
        // A close of this side is told as `closed`, not as the service's end.
        if (!closing->load() && !ended->exchange(true)) clientPeerSay("ended");
    }

    MappingClientRole role_;
    std::vector<std::string> serviceArguments_;
    testing::PeerThread thread_;
    std::shared_ptr<ipc::LocalServiceClient> client_;
    std::optional<runtime::Task<void>> printing_;
    std::shared_ptr<std::atomic<bool>> ended_;
    std::shared_ptr<std::atomic<bool>> closing_;
};

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    std::optional<MappingClientRole> role;
    std::vector<std::string> serviceArguments;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (i + 1 >= argc) throw std::invalid_argument("missing value after " + argument.substr(0, 32));
            if (argument == "--role")
                role = clientPeerRoleOf(argv[++i]);
            else if (argument == "--service-argument")
                serviceArguments.emplace_back(argv[++i]);
            else
                throw std::invalid_argument("unknown argument " + argument.substr(0, 32));
        }
        if (!role) throw std::invalid_argument("missing --role");
    } catch (const std::exception& error) {
        std::cerr << "usage: vantely-link --role app|worker [--service-argument ARG]...\n" << error.what() << "\n";
        return 64;
    }
    try {
        MappingServiceClientPeer(*role, std::move(serviceArguments)).run();
        return 0;
    } catch (const std::exception& error) {
        clientPeerSay(std::string("failed ") + error.what());
        return 1;
    }
}
