// The window application's persistent-access model and the worker it drives,
// as two processes of one program: the worker's control channel admits only
// a peer running the same executable, and the worker's login item starts
// this very executable.
//
//   persistent_access_model_peer --after-login-worker   the worker
//   persistent_access_model_peer model enable|pause     the model, live
//
// `model` starts the model's polling as the application does, waits for the
// first inspection, runs the operation and prints "presentation NAME" at
// every change until the presentation is `available` (enable) or `paused`
// (pause), then exits 0; "performing NAME" tells what it showed when the
// operation began. It prints "refused NAME" when the operation is not
// on offer and "timeout NAME" when the goal is not reached in time.

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginIntentFileStore.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerClient.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerControls.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerProcess.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Presentation = PersistentAccessPresentation;

/// Longer than the client's own waits for a freshly registered worker.
constexpr auto persistentAccessPeerPatience = 90s;

double persistentAccessPeerUptime() {
    return std::chrono::duration<double>(runtime::ContinuousClock::now().time_since_epoch()).count();
}

class PersistentAccessPeerDriver {
public:
    PersistentAccessPeerDriver(std::shared_ptr<PersistentAccessModel> model, runtime::Clock clock)
        : model_(std::move(model)), clock_(std::move(clock)), deadline_(clock_.now() + persistentAccessPeerPatience) {}

    runtime::asio::awaitable<int> run(bool enable) {
        model_->startPolling();
        const bool inspected = co_await until([](Presentation p) { return p != Presentation::checking; });
        if (!inspected) co_return 1;
        if (enable ? !model_->canEnable() : !model_->canPause()) co_return finish("refused", 1);
        std::cout << "performing " << caseName(model_->presentation()) << std::endl;
        auto operation = enable ? model_->enable() : model_->pause();
        co_await std::move(operation);
        const Presentation goal = enable ? Presentation::available : Presentation::paused;
        const bool reached = co_await until([goal](Presentation p) { return p == goal; });
        co_return reached ? finish("reached", 0) : 1;
    }

private:
    /// Waits for a presentation that `holds`, printing every change.
    template <class Holds>
    runtime::asio::awaitable<bool> until(Holds holds) {
        for (;;) {
            const Presentation shown = model_->presentation();
            if (!last_ || *last_ != shown) std::cout << "presentation " << caseName(shown) << std::endl;
            last_ = shown;
            if (holds(shown)) co_return true;
            if (clock_.now() >= deadline_) {
                finish("timeout", 1);
                co_return false;
            }
            co_await clock_.sleep(100ms);
        }
    }
    int finish(std::string_view word, int code) {
        std::cout << word << " " << caseName(model_->presentation()) << std::endl;
        // Ends the polling, so the loop runs out of work.
        model_->shutdown();
        return code;
    }

    std::shared_ptr<PersistentAccessModel> model_;
    runtime::Clock clock_;
    runtime::ContinuousInstant deadline_;
    std::optional<Presentation> last_;
};

int runPersistentAccessModel(bool enable) {
    boost::asio::io_context context;
    auto installation = runtime::MainActor::install(context.get_executor());
    auto client = std::make_shared<AfterLoginWorkerClient>(
        traversalExecutor(), AfterLoginIntentFileStore::ofUser(files::UserEnvironment::ofProcess()).intentStore(), true);
    const runtime::Clock clock = runtime::Clock::continuous();
    auto model = PersistentAccessModel::make(AfterLoginWorkerControls::forClient(client, [] {}), clock,
                                             persistentAccessPeerUptime);
    auto driver = std::make_shared<PersistentAccessPeerDriver>(model, clock);
    auto task = runtime::spawn(runtime::MainActor::executor(), [driver, enable] { return driver->run(enable); });
    auto result = runtime::asio::co_spawn(context, task.value(), boost::asio::use_future);
    context.run();
    return result.get();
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
        if (mode == "model" && (operation == "enable" || operation == "pause"))
            return runPersistentAccessModel(operation == "enable");
    } catch (const std::exception& error) {
        std::cout << "error " << error.what() << std::endl;
        return 1;
    }
    std::cerr << "usage: persistent_access_model_peer --after-login-worker | model enable|pause\n";
    return 2;
}
