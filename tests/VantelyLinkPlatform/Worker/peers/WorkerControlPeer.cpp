// Both ends of the worker's control channel as two processes of one program,
// so the channel's rule that its peer runs the same executable holds as it
// does for the application and its worker:
//
//   worker_control_peer --after-login-worker   the worker, as the program runs it
//                                              (its login item starts this very
//                                              executable with this argument);
//   worker_control_peer app enable|pause|status|inspect
//                                              one call of the application's
//                                              worker client, live throughout.
//
// `enable`, `pause` and `status` print "snapshot JSON"; `inspect` prints
// "inspected MATCHES PAUSED PROBLEM" (1 or 0, 1 or 0, the problem's name or
// "none") and, when the interface may show one, "network JSON". A failure of
// the client prints "failed ERROR"; anything else "error WHAT".

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginIntentFileStore.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerClient.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerProcess.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

void printSnapshot(const AfterLoginWorkerSnapshot& snapshot) {
    std::cout << "snapshot " << coding::encode(snapshot).dump() << std::endl;
}

void printInspection(const AfterLoginServiceState& state) {
    std::cout << "inspected " << state.workerMatchesIntent() << " " << state.isPaused() << " "
              << (state.problem ? caseName(*state.problem) : "none") << std::endl;
    if (auto network = state.effectiveNetwork())
        std::cout << "network " << coding::encode(*network).dump() << std::endl;
}

int runApplicationCall(std::string_view operation) {
    const auto executor = traversalExecutor();
    auto client = std::make_shared<AfterLoginWorkerClient>(
        executor, AfterLoginIntentFileStore::ofUser(files::UserEnvironment::ofProcess()).intentStore(), true);
    try {
        if (operation == "enable")
            printSnapshot(testing::awaitOn(executor, client->enable()));
        else if (operation == "pause")
            printSnapshot(testing::awaitOn(executor, client->pause()));
        else if (operation == "status")
            printSnapshot(testing::awaitOn(executor, client->status()));
        else
            printInspection(testing::awaitOn(executor, client->inspect()));
        return 0;
    } catch (const WorkerControlFailure& failure) {
        std::cout << "failed " << caseName(failure.code()) << std::endl;
        return 1;
    }
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    const std::string_view operation = argc == 3 ? argv[2] : "";
    try {
        if (mode == "--after-login-worker" && argc == 2) {
            LinkDiagnosticsJournal::worker().attachAccessDiagnostics();
            return AfterLoginWorkerProcess::run();
        }
        if (mode == "app" &&
            (operation == "enable" || operation == "pause" || operation == "status" || operation == "inspect"))
            return runApplicationCall(operation);
    } catch (const std::exception& error) {
        std::cout << "error " << error.what() << std::endl;
        return 1;
    }
    std::cerr << "usage: worker_control_peer --after-login-worker | app enable|pause|status|inspect\n";
    return 2;
}
