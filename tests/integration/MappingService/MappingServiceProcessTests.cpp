// The mapping service as real processes: started by the first client that
// connects, one instance per role and login, refusing what is not its own
// client, and ending when idle or told to. Each test has folders of its own
// and declares no listener, so nothing here touches a network.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"
#include "tests/integration/MappingService/LineProcess.hpp"
#include "tests/integration/MappingService/MappingServiceCommands.hpp"
#include "tests/integration/MappingService/MappingServiceHome.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Strace.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;

// Runs clients, services and small Python peers as child processes and talks to them in lines: a
// test sends a command such as `connect` or `hello app false` and reads one answer line. The reply
// helpers turn such a line into a state or a failure, or into nothing, so an unexpected answer
// fails the caller's check. What the service did outside the conversation is read from the test's
// MappingServiceHome: the pid its lock names, its socket, its journal. The home is declared before
// the processes that use it, so it is destroyed after them. A client has to connect before it says
// hello.
constexpr uid_t processTestsOtherUser = 65534;
// Has to name the same user as the constant above: that one goes to `chown` and to the home, this
// one to the processes. setpriv wants to be told what becomes of the supplementary groups when it
// changes the group, and clearing them leaves none of the caller's.
const std::vector<std::string> processTestsAsOtherUser{"setpriv", "--reuid", "65534",
                                                       "--regid", "65534",   "--clear-groups"};

/// Connects to the socket named by its argument, tells how many bytes came
/// before the end of the stream, and holds the connection until its input ends.
constexpr const char* processTestsRawClient = R"(
import socket, sys
peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
peer.connect(sys.argv[1])
received = b""
while True:
    chunk = peer.recv(65536)
    if not chunk:
        break
    received += chunk
print("eof", len(received), flush=True)
sys.stdin.read()
)";

/// Listens on the socket named by its argument and accepts without a word.
constexpr const char* processTestsForeignListener = R"(
import socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1])
listener.listen(8)
print("listening", flush=True)
held = []
while True:
    held.append(listener.accept()[0])
)";

// With `-c`, `sys.argv[0]` is "-c" itself, so `argument` reaches the script as `sys.argv[1]`,
// where both scripts look for the socket's path.
std::vector<std::string> processTestsPython(const char* script, const std::string& argument) {
    return {"/usr/bin/python3", "-c", script, argument};
}

/// The reply in an answer line ("reply JSON"); nothing for any other line.
std::optional<MappingReply> processTestsReplyOf(const std::optional<std::string>& answer) {
    if (!answer || !answer->starts_with("reply ")) return std::nullopt;
    // 6 is the length of "reply " with its space, so "reply {...}" is decoded from the brace on.
    return decodeMappingReply(answer->substr(6));
}

// The snapshot when the answer is a state. A failure reply gives nothing, just as an unreadable
// line does, so callers that need the difference ask processTestsFailureOf about the same line.
std::optional<MappingStateSnapshot> processTestsStateOf(const std::optional<std::string>& answer) {
    auto reply = processTestsReplyOf(answer);
    if (!reply || !std::holds_alternative<MappingReply::State>(reply->value)) return std::nullopt;
    return std::get<MappingReply::State>(reply->value).snapshot;
}

// The error when the answer is a failure. An empty result never equals an error value, so
// comparing it with the expected error also fails when the service answered with a state.
std::optional<MappingServiceError> processTestsFailureOf(const std::optional<std::string>& answer) {
    auto reply = processTestsReplyOf(answer);
    if (!reply || !std::holds_alternative<MappingReply::Failure>(reply->value)) return std::nullopt;
    return std::get<MappingReply::Failure>(reply->value).error;
}

/// Connects `client` and says hello as `role`; the state it answered.
std::optional<MappingStateSnapshot> processTestsIntroduce(LineProcess& client, const std::string& role) {
    const auto connected = client.ask("connect");
    // EXPECT and an explicit return, because gtest's ASSERT macros return without a value and do
    // not compile in a function that returns one. Leaving here keeps hello from being sent on a
    // connection that was not made.
    EXPECT_EQ(connected, "connected");
    if (connected != "connected") return std::nullopt;
    return processTestsStateOf(client.ask("hello " + role + " false"));
}

bool processTestsIsSocket(const std::string& path) {
    struct stat status {};
    // `lstat` does not follow links, so a symbolic link to a socket does not count as one.
    return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

/// Whether a service started in the foreground has bound its socket (it
/// listens at once after).
bool processTestsListening(const MappingServiceHome& home, const std::string& role) {
    // Both halves are needed: a socket file can outlive the process that bound it, and a process
    // can hold the lock before it has bound its socket.
    return home.servingPid(role) && processTestsIsSocket(home.socketPath(role));
}

bool processTestsEmptyFolder(const std::string& path) {
    std::error_code error;
    // A folder that is missing or cannot be read sets `error` and counts as not empty, so a check
    // for emptiness cannot pass because the folder is gone.
    return fs::is_empty(path, error) && !error;
}

/// Every folder of the services' sockets under `base`.
std::vector<std::string> processTestsServiceFolders(const std::string& base) {
    std::vector<std::string> found;
    // The walk does not enter symbolic links to folders, so a folder reached both directly and
    // through a link inside `base` is listed once.
    for (const auto& entry : fs::recursive_directory_iterator(base))
        if (entry.path().filename() == "vantely-link") found.push_back(entry.path().string());
    return found;
}

// The file's bytes unchanged, as the byte-for-byte comparisons need. A file that cannot be opened
// reads as an empty string.
std::string processTestsRead(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void processTestsWrite(const fs::path& path, const std::string& contents) {
    // Folders closed to others, as the service demands of the journal's.
    fs::path folder;
    for (const auto& part : path.parent_path()) {
        // The path grows part by part: for /a/b/file the loop visits /, /a and /a/b.
        folder /= part;
        // `create_directory` returns false for a folder that is already there, so the mode is set
        // on folders made here and existing ones keep theirs.
        if (fs::create_directory(folder)) fs::permissions(folder, fs::perms::owner_all);
    }
    std::ofstream(path, std::ios::binary) << contents;
}

TEST(MappingServiceProcess, FirstConnectStartsTheServiceWhichAnswersHello) {
    MappingServiceHome home;
    LineProcess client(mappingClientCommand(home.environment(), "app"));

    // Asked before the connect, so the process found afterwards is known to have come with it.
    EXPECT_FALSE(home.servingPid("app"));
    const auto state = processTestsIntroduce(client, "app");
    ASSERT_TRUE(state) << client.output();
    EXPECT_EQ(state->service, MappingStateSnapshot::Service::idle);
    EXPECT_TRUE(home.servingPid("app")) << "no running process named by " << home.lockPath("app");
    EXPECT_EQ(home.serviceProcessCount("app"), 1u);
    EXPECT_TRUE(processTestsIsSocket(home.socketPath("app")));
    EXPECT_EQ(client.finish(), 0);
}

TEST(MappingServiceProcess, RacingClientsStartOneProcessThatServesBoth) {
    MappingServiceHome home;
    LineProcess first(mappingClientCommand(home.environment(), "app"));
    LineProcess second(mappingClientCommand(home.environment(), "app"));

    // Both commands go out before either answer is read. With `ask`, the first client would have
    // its service running before the second began, and there would be no race.
    first.tell("connect");
    second.tell("connect");
    EXPECT_EQ(first.nextAnswer(), "connected");
    EXPECT_EQ(second.nextAnswer(), "connected");
    const auto firstState = processTestsStateOf(first.ask("hello app false"));
    const auto secondState = processTestsStateOf(second.ask("hello app false"));
    ASSERT_TRUE(firstState && secondState) << first.output() << second.output();
    // Equal instances mean one process answered both, which two successful connects alone would
    // not show.
    EXPECT_EQ(firstState->instance, secondState->instance);
    EXPECT_TRUE(home.servingPid("app"));
    // The starter that lost the lock has gone without serving.
    EXPECT_TRUE(eventually([&] { return home.serviceProcessCount("app") == 1; }));
}

// Both roles share one home, hence the same base folders, so the role alone has to keep their
// processes, sockets and journals apart.
TEST(MappingServiceProcess, RolesRunSideBySideWithTheirOwnSocketsAndJournals) {
    MappingServiceHome home;
    LineProcess app(mappingClientCommand(home.environment(), "app"));
    LineProcess worker(mappingClientCommand(home.environment(), "worker"));

    const auto appState = processTestsIntroduce(app, "app");
    const auto workerState = processTestsIntroduce(worker, "worker");
    ASSERT_TRUE(appState && workerState) << app.output() << worker.output();
    EXPECT_NE(appState->instance, workerState->instance);
    const auto appPid = home.servingPid("app");
    const auto workerPid = home.servingPid("worker");
    ASSERT_TRUE(appPid && workerPid);
    EXPECT_NE(*appPid, *workerPid);
    for (const auto* role : {"app", "worker"}) {
        EXPECT_TRUE(processTestsIsSocket(home.socketPath(role))) << role;
        // The journal opened at hello holds its lock beside its file.
        EXPECT_TRUE(fs::exists(home.journalDirectory(role) + "/.journal.json.lock")) << role;
    }
}

struct StaleSocketCase {
    const char* label;
    // Leaves something at `path`, where the service is going to bind. It runs before any client
    // starts.
    std::function<void(const std::string& path)> leave;
};

TEST(MappingServiceProcess, StaleSocketFileIsReplaced) {
    const StaleSocketCase cases[] = {
        {"a plain file", [](const std::string& path) { processTestsWrite(path, "left behind"); }},
        {"a socket nobody listens on",
         [](const std::string& path) {
             const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
             // Bound but never put to listen. Closing the descriptor leaves the file in place, so
             // a later connect to it is refused and a later bind finds the address taken until the
             // file is removed.
             ASSERT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(descriptor);
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        MappingServiceHome home;
        // No service has run in this home yet, so the folder is made here for the row to have
        // somewhere to leave its file. The mode keeps it closed to other users.
        ASSERT_EQ(::mkdir(home.serviceDirectory().c_str(), 0700), 0);
        row.leave(home.socketPath("app"));
        LineProcess client(mappingClientCommand(home.environment(), "app"));

        const auto state = processTestsIntroduce(client, "app");
        ASSERT_TRUE(state) << client.output();
        EXPECT_TRUE(home.servingPid("app"));
        EXPECT_TRUE(processTestsIsSocket(home.socketPath("app")));
    }
}

struct RuntimeDirectoryCase {
    const char* label;
    /// Spoils the home's runtime directory; the arguments of env(1) that give
    /// the client the unusable runtime directory.
    std::function<std::vector<std::string>(const MappingServiceHome&)> spoil;
};

TEST(MappingServiceProcess, UnusableRuntimeDirectoryIsUnavailableAndMakesNothing) {
    const RuntimeDirectoryCase cases[] = {
        {"unset",
         [](const MappingServiceHome& home) {
             // `-u` removes a variable the test itself may have inherited. The data folder is
             // still given, so the check that it stays empty looks at the place the client was
             // told to use.
             return std::vector<std::string>{"-u", "XDG_RUNTIME_DIR", "XDG_DATA_HOME=" + home.dataDirectory()};
         }},
        {"relative",
         [](const MappingServiceHome& home) {
             // `-C` makes the home's base the working directory, the one against which a relative
             // `run` would be resolved.
             return std::vector<std::string>{"-C", home.base(), "XDG_RUNTIME_DIR=run",
                                             "XDG_DATA_HOME=" + home.dataDirectory()};
         }},
        {"a symbolic link",
         [](const MappingServiceHome& home) {
             // The link leads to the home's own runtime directory, which is still as the home made
             // it, so the link is all that differs from a usable setting.
             fs::create_directory_symlink(home.runtimeDirectory(), home.base() + "/link");
             return std::vector<std::string>{"XDG_RUNTIME_DIR=" + home.base() + "/link",
                                             "XDG_DATA_HOME=" + home.dataDirectory()};
         }},
        {"mode 0755",
         [](const MappingServiceHome& home) {
             fs::permissions(home.runtimeDirectory(), fs::perms(0755));
             return home.environment();
         }},
        {"another user's",
         [](const MappingServiceHome& home) {
             // Giving a folder to another user takes root's rights, so this row needs the test to
             // run as root.
             EXPECT_EQ(::chown(home.runtimeDirectory().c_str(), processTestsOtherUser, processTestsOtherUser), 0);
             return home.environment();
         }},
        {"too deep for a socket's address",
         [](const MappingServiceHome& home) {
             // A socket's address holds 108 bytes on Linux. The slash and 72 letters take 73 of
             // them, leaving 35 for the base, the service's folder and the file name. As a folder
             // name 72 letters are well within limits, so the `mkdir` itself succeeds.
             const auto deep = home.base() + "/" + std::string(72, 'd');
             EXPECT_EQ(::mkdir(deep.c_str(), 0700), 0);
             return std::vector<std::string>{"XDG_RUNTIME_DIR=" + deep, "XDG_DATA_HOME=" + home.dataDirectory()};
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        MappingServiceHome home;
        // `spoil` is evaluated as an argument, so the directory is already unusable when the
        // client process starts.
        LineProcess client(mappingClientCommand(row.spoil(home), "app"));

        const auto answer = client.ask("connect");
        EXPECT_TRUE(answer && answer->starts_with("unavailable")) << client.output();
        EXPECT_EQ(client.finish(), 0);
        // Searches the whole base rather than the runtime directory alone, so a socket folder made
        // in some other place under it would be found too.
        EXPECT_EQ(processTestsServiceFolders(home.base()), std::vector<std::string>{});
        EXPECT_TRUE(processTestsEmptyFolder(home.dataDirectory()));
    }
}

struct UncheckedPeerCase {
    const char* label;
    uid_t serviceUser;
    /// Runs the service and its clients as that user.
    std::vector<std::string> runner;
};

// A peer that is not the service's own client (python3 here, and root for a
// service of another user) is closed before a byte passes either way, and
// does not take one of the connections the service admits.
TEST(MappingServiceProcess, UncheckedPeerGetsTheEndOfStreamAndNoConnectionSlot) {
    // In the second row the service and its clients change user through setpriv, which needs the
    // test to run as root; the stranger is started without that prefix and so stays root.
    const UncheckedPeerCase cases[] = {
        {"another program of the same user", ::geteuid(), {}},
        {"root, to a service of user 65534", processTestsOtherUser, processTestsAsOtherUser},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        MappingServiceHome home(row.serviceUser);
        LineProcess service(mappingForegroundServiceCommand(home.environment(), "app", row.runner));
        std::vector<std::unique_ptr<LineProcess>> clients;
        // One client connects before the stranger and three after it, so connections are made on
        // both sides of the refused one and all four are held together at the end.
        for (int i = 0; i < 4; ++i)
            clients.push_back(
                std::make_unique<LineProcess>(mappingClientCommand(home.environment(), "app", {}, row.runner)));

        // The clients wait for this service to listen; one that connected earlier could start a
        // service of its own instead.
        ASSERT_TRUE(eventually([&] { return processTestsListening(home, "app"); })) << service.output();
        // A client that gets through first shows the service is accepting, so the stranger's end
        // of stream is a refusal and not a service that is down.
        ASSERT_EQ(clients[0]->ask("connect"), "connected");
        LineProcess stranger(processTestsPython(processTestsRawClient, home.socketPath("app")));
        EXPECT_EQ(stranger.nextAnswer(), "eof 0");
        // The script holds its socket until its input ends, so the stranger's side is still open
        // while the remaining clients connect. Had it exited, its slot would have been freed
        // anyway and the test would show nothing.
        EXPECT_TRUE(stranger.running());
        for (std::size_t i = 1; i < clients.size(); ++i) EXPECT_EQ(clients[i]->ask("connect"), "connected");
        for (auto& client : clients) EXPECT_TRUE(processTestsStateOf(client->ask("hello app false")));
    }
}

TEST(MappingServiceProcess, ListenerThatIsNotTheServiceIsUnavailable) {
    MappingServiceHome home;
    ASSERT_EQ(::mkdir(home.serviceDirectory().c_str(), 0700), 0);
    LineProcess impostor(processTestsPython(processTestsForeignListener, home.socketPath("app")));
    // Waits until the listener is really there. Before that the client could find no one at the
    // path and start the service, which is a different case.
    ASSERT_EQ(impostor.nextAnswer(), "listening");
    LineProcess client(mappingClientCommand(home.environment(), "app"));

    const auto answer = client.ask("connect");
    EXPECT_TRUE(answer && answer->starts_with("unavailable")) << client.output();
    // The client neither started a service beside the foreign listener nor, as the last check
    // shows, ended the listener to take its place.
    EXPECT_FALSE(home.servingPid("app"));
    EXPECT_EQ(home.serviceProcessCount("app"), 0u);
    EXPECT_TRUE(impostor.running());
}

// The worker's service, idle for as long as the app's should have been,
// shows the app's open connection kept it.
TEST(MappingServiceProcess, IdleExitComesOnlyOnceTheLastConnectionHasClosed) {
    MappingServiceHome home;
    const std::vector<std::string> quickIdleExit{"--idle-exit-seconds", "1"};
    LineProcess held(mappingClientCommand(home.environment(), "app", quickIdleExit));
    LineProcess brief(mappingClientCommand(home.environment(), "worker", quickIdleExit));
    ASSERT_TRUE(processTestsIntroduce(held, "app")) << held.output();
    // Taken while the service runs, because once it has exited the lock no longer leads to the pid
    // whose end is awaited below.
    const auto heldPid = home.servingPid("app");
    ASSERT_TRUE(processTestsIntroduce(brief, "worker")) << brief.output();
    const auto briefPid = home.servingPid("worker");
    ASSERT_TRUE(heldPid && briefPid);

    EXPECT_EQ(brief.ask("close"), "closed");
    // The app's service was introduced first and has the same limit of one second, so once the
    // worker's is gone the app's would have had time to leave as well.
    EXPECT_TRUE(eventually([&] { return mappingProcessGone(*briefPid); }));
    EXPECT_FALSE(fs::exists(home.socketPath("worker")));
    EXPECT_TRUE(processTestsStateOf(held.ask("status")));
    // The same pid as before: the status came from the process that was held, not from a new one
    // started in its place.
    EXPECT_EQ(home.servingPid("app"), heldPid);

    EXPECT_EQ(held.ask("close"), "closed");
    EXPECT_TRUE(eventually([&] { return mappingProcessGone(*heldPid); }));
    EXPECT_FALSE(fs::exists(home.socketPath("app")));
}

TEST(MappingServiceProcess, TerminationSignalEndsTheServiceWithStatusZero) {
    MappingServiceHome home;
    LineProcess service(mappingForegroundServiceCommand(home.environment(), "app"));
    LineProcess client(mappingClientCommand(home.environment(), "app"));
    // Without this wait the client might start its own service, and the signal below would end a
    // process the client is not connected to.
    ASSERT_TRUE(eventually([&] { return processTestsListening(home, "app"); }));
    ASSERT_TRUE(processTestsIntroduce(client, "app")) << client.output();

    EXPECT_EQ(service.stop(), 0);
    // The client sent nothing here: the line reports that the connection it still held has ended.
    EXPECT_EQ(client.nextAnswer(), "ended");
}

// The service in the foreground under strace, its accepts failing as a row
// says: one that fails for the moment is tried again and the service serves
// on, still the same process; a listening socket that cannot accept ends the
// service, which lets its lock go, so the next client starts one that serves.
TEST(MappingServiceProcess, AnAcceptFailingForTheMomentIsTriedAgainAndAnUnusableListenerEndsTheService) {
    if (auto reason = straceUnavailable()) GTEST_SKIP() << *reason;
    // `when=1..3` makes the first three accepts fail and lets later ones through; without `when`
    // each accept fails. strace returns the error in place of running the call, so no resource has
    // to be really used up.
    struct Row {
        const char* label;
        const char* injection;
        /// Nothing: the service serves on.
        std::optional<int> exitStatus;
    };
    const Row rows[] = {
        {"descriptors of the process run out", "error=EMFILE:when=1..3", std::nullopt},
        {"descriptors of the system run out", "error=ENFILE:when=1..3", std::nullopt},
        {"socket buffers run out", "error=ENOBUFS:when=1..3", std::nullopt},
        {"memory runs out", "error=ENOMEM:when=1..3", std::nullopt},
        {"the listening socket is unusable", "error=EINVAL", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        MappingServiceHome home;
        // For the first row this gives "accept,accept4:error=EMFILE:when=1..3". Both calls are
        // named because the C library or its caller may use either.
        auto command = straceInjecting("accept,accept4", std::string("accept,accept4:") + row.injection);
        const auto service = mappingForegroundServiceCommand(home.environment(), "app");
        command.insert(command.end(), service.begin(), service.end());
        LineProcess traced(command);
        if (row.exitStatus) {
            // strace exits with the status of the program it ran, so this is the service's own.
            // The end is awaited before a client exists, so the client below finds no service and
            // has to start one.
            EXPECT_EQ(traced.finish(), *row.exitStatus);
            EXPECT_FALSE(home.servingPid("app"));
        } else {
            ASSERT_TRUE(eventually([&] { return processTestsListening(home, "app"); })) << traced.output();
        }
        const auto pid = home.servingPid("app");

        LineProcess client(mappingClientCommand(home.environment(), "app"));
        // In the row with an exit status the service answering here was started by the client,
        // outside strace, so its accepts are not made to fail.
        EXPECT_TRUE(processTestsIntroduce(client, "app")) << client.output();
        if (row.exitStatus) {
            EXPECT_TRUE(home.servingPid("app")) << "a new service";
        } else {
            // An ASSERT, since the signal that follows goes to this pid. It is sent to the service
            // itself and not to strace, which then passes the service's status 0 on.
            ASSERT_EQ(home.servingPid("app"), pid) << "the traced service";
            ::kill(*pid, SIGTERM);
            EXPECT_EQ(traced.finish(), 0);
        }
    }
}

TEST(MappingServiceProcess, HelloOfTheOtherRoleIsAnInvalidRequest) {
    // Tried in both directions, so a service that accepted one fixed role whatever its own would
    // fail one of the rows.
    for (const auto& [serving, other] : {std::pair{"app", "worker"}, std::pair{"worker", "app"}}) {
        SCOPED_TRACE(serving);
        MappingServiceHome home;
        LineProcess client(mappingClientCommand(home.environment(), serving));
        ASSERT_EQ(client.ask("connect"), "connected");

        EXPECT_EQ(processTestsFailureOf(client.ask(std::string("hello ") + other + " false")),
                  MappingServiceError::invalidRequest);
        // Sent on the same connection, which shows that the refused hello neither closed it nor
        // used up the client's chance to introduce itself.
        EXPECT_TRUE(processTestsStateOf(client.ask(std::string("hello ") + serving + " false")));
    }
}

TEST(MappingServiceProcess, CorruptJournalIsSetAsideAndHelloSucceeds) {
    MappingServiceHome home;
    // Names version 1 but breaks off inside a record, so it is unreadable JSON rather than a
    // journal of a newer version, which is treated differently.
    const std::string garbage = "{\"version\":1,\"records\":[{\"unfinished";
    // Written before the client starts, because the service opens the journal at hello.
    processTestsWrite(home.journalPath("app"), garbage);
    LineProcess client(mappingClientCommand(home.environment(), "app"));

    const auto state = processTestsIntroduce(client, "app");
    ASSERT_TRUE(state) << client.output();
    EXPECT_EQ(state->service, MappingStateSnapshot::Service::idle);
    std::vector<std::string> setAside;
    for (const auto& entry : fs::directory_iterator(home.journalDirectory("app")))
        if (entry.path().filename().string().starts_with("journal.json.corrupt-"))
            setAside.push_back(processTestsRead(entry.path()));
    // Exactly one file was set aside and it holds the original bytes. The name is matched by its
    // beginning because what follows "corrupt-" is not fixed here.
    EXPECT_EQ(setAside, std::vector<std::string>{garbage});
}

TEST(MappingServiceProcess, JournalOfANewerVersionIsReportedAndKeptByteForByte) {
    // The same content with the version first and last, so recognising it must not depend on the
    // order of the keys.
    for (const std::string journal : {R"({"version":2,"records":[]})", R"({"records":[],"version":2})"}) {
        SCOPED_TRACE(journal);
        MappingServiceHome home;
        processTestsWrite(home.journalPath("app"), journal);
        LineProcess client(mappingClientCommand(home.environment(), "app"));
        ASSERT_EQ(client.ask("connect"), "connected");

        EXPECT_EQ(processTestsFailureOf(client.ask("hello app false")), MappingServiceError::journalCorrupt);
        EXPECT_EQ(processTestsRead(home.journalPath("app")), journal);
        // The iterator leaves out "." and "..", so 2 stands for real entries; a copy set aside as
        // for a corrupt journal would make it 3.
        EXPECT_EQ(std::distance(fs::directory_iterator(home.journalDirectory("app")), fs::directory_iterator()), 2)
            << "only the journal and its lock";
    }
}

TEST(MappingServiceProcess, SecondInstanceOfARoleExitsAtOnceWithStatusZero) {
    MappingServiceHome home;
    LineProcess client(mappingClientCommand(home.environment(), "app"));
    ASSERT_TRUE(processTestsIntroduce(client, "app")) << client.output();
    const auto pid = home.servingPid("app");

    // `runProcess` returns once the process has ended, while the first service still holds the
    // role through the client's open connection.
    const auto second = runProcess(mappingForegroundServiceCommand(home.environment(), "app"));
    EXPECT_EQ(second.exitCode, 0);
    // The unchanged pid and the answer to `status` show that the second start disturbed neither
    // the first service nor its open connection.
    EXPECT_EQ(home.servingPid("app"), pid);
    EXPECT_TRUE(processTestsStateOf(client.ask("status")));
}

}  // namespace
}  // namespace vantely::testing
