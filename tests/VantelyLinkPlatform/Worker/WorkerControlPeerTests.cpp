// The control channel between two processes of one program, as between the
// application and its worker: the application's client reads the worker's
// snapshot, and a server of another program on the worker's socket gets no
// byte while the call fails `unavailable`.

#include <gtest/gtest.h>

#include <string>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "tests/VantelyLinkPlatform/Worker/WorkerScratchHome.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

// Both sides are started from the same executable and differ only in their arguments, which is
// what makes them one program to each other. The scratch home supplies the command line, the
// socket path and the files.
class WorkerControlPeers : public ::testing::Test, protected WorkerScratchHome {
protected:
    std::vector<std::string> worker() const { return command({VANTELY_WORKER_CONTROL_PEER, "--after-login-worker"}); }
    ProcessResult application(const std::string& operation) const {
        return runProcess(command({VANTELY_WORKER_CONTROL_PEER, "app", operation}));
    }
};

TEST_F(WorkerControlPeers, TheApplicationReadsTheSnapshotOfAWorkerRunningItsOwnProgram) {
    BackgroundProcess running(worker());
    // The client is started only once the worker answers; otherwise it could find no socket yet
    // and fail for that reason.
    ASSERT_TRUE(eventually([&] { return answers(); })) << "the worker never served";
    const auto status = application("status");
    ASSERT_EQ(status.exitCode, 0) << status.output;
    // rfind with position 0 can match only at the start, so this tests for a prefix. Its nine
    // characters are cut off below before the JSON is decoded.
    ASSERT_EQ(status.output.rfind("snapshot ", 0), 0u) << status.output;
    const auto snapshot = coding::decodeJSON<AfterLoginWorkerSnapshot>(status.output.substr(9), 32 * 1024);
    EXPECT_EQ(snapshot.phase, AfterLoginWorkerSnapshot::Phase::paused);
    EXPECT_FALSE(snapshot.desiredEnabled);
    EXPECT_EQ(running.stop(), 0);
}

TEST_F(WorkerControlPeers, AnImpostorOnTheWorkersSocketGetsNoByteAndTheCallIsUnavailable) {
    const std::string impostor = R"(
import os, socket, sys
path = sys.argv[1]
os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
s = socket.socket(socket.AF_UNIX)
s.bind(path)
s.listen(1)
print('listening', flush=True)
c, _ = s.accept()
c.settimeout(30)
received = 0
while True:
    try:
        chunk = c.recv(4096)
    except OSError:
        break
    if not chunk:
        break
    received += len(chunk)
print('received', received, flush=True)
)";
    BackgroundProcess server({"python3", "-c", impostor, socket().string()}, file("impostor.txt"));
    // Without this wait the client could run before the socket exists, and the script would then
    // stay in accept.
    ASSERT_TRUE(eventually([&] { return read("impostor.txt").find("listening") != std::string::npos; }));
    const auto status = application("status");
    EXPECT_EQ(status.output, "failed unavailable\n");
    // Waiting for the script to end comes first, because it prints its byte count last.
    EXPECT_EQ(server.finish(), 0);
    // The count is printed only after accept has returned, so the line shows that the client did
    // connect and yet sent nothing.
    EXPECT_EQ(read("impostor.txt"), "listening\nreceived 0\n");
}

}  // namespace
}  // namespace vantely::testing
