#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/NetworkBenchmarkReportFile.hpp"

namespace vantely {

namespace asio = runtime::asio;

void NetworkBenchmarkModel::exportReport() {
    if (isPreview_ || report_.results.empty()) return;
    // The panel is modal: a second export waits for the first to finish.
    if (exporting_ && !exporting_.isFinished()) return;
    exportFailed_.set(false);
    exporting_ = runtime::spawn(executor_, saveReport(weak_from_this()));
}

asio::awaitable<void> NetworkBenchmarkModel::saveReport(std::weak_ptr<NetworkBenchmarkModel> weak) {
    decltype(LinkPlatform::chooseSaveLocation) choose;
    if (auto model = weak.lock())
        choose = model->environment_.platform.chooseSaveLocation;
    else
        co_return;
    SavePanelRequest request{SaveFileKind::json, std::string(proposedReportName)};
    auto chosen = co_await choose(std::move(request));
    auto model = weak.lock();
    if (!model || !chosen) co_return;
    try {
        const auto data = model->report_.encoded();
        writeNetworkBenchmarkReportFile(*chosen, data);
    } catch (...) {
        // Nothing is written and the screen says so; the path is not repeated anywhere.
        model->exportFailed_.set(true);
    }
}

}  // namespace vantely
