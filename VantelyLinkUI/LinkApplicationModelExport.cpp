// The diagnostics export: where to save, then the journal's archive there.

#include <exception>
#include <string>
#include <utility>

#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticSummary.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "VantelyLinkUI/LinkApplicationFlagGuard.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"

namespace vantely {

// Does nothing in a preview, without a journal, or while an earlier export is under way, so a
// second tap cannot open a second panel.
runtime::asio::awaitable<void> LinkApplicationModel::exportDiagnosticsButtonTapped() {
    if (isPreview_ || isExportingDiagnostics() || !diagnostics_) co_return;
    // Lives in the coroutine's frame, so it covers the open panel as well as the writing and ends
    // at whichever co_return is reached.
    const LinkApplicationFlagGuard exporting(isExportingDiagnostics_);

    const auto choose = platform_.chooseSaveLocation;
    SavePanelRequest request{.kind = SaveFileKind::zipArchive, .proposedName = std::string(diagnosticsArchiveName)};
    auto asking = choose(std::move(request));
    const auto destination = co_await std::move(asking);
    // Cancelled: the last export's outcome stays on display.
    if (!destination) co_return;

    diagnosticsExportFailed_.set(false);
    diagnosticsExported_.set(false);
    // Opened after the panel has closed, so the time the user spends choosing lies outside the
    // span.
    const AccessDiagnosticSpan span(AccessDiagnosticEvent::Stage::export_, clock_);
    const auto summary = LinkDiagnosticSummary::collect(persistentAccess_->state().service,
                                                        NativeReadinessParts::of(nativeReadiness()));
    // This local pointer keeps the journal alive while the coroutine is suspended in the export.
    const auto journal = diagnostics_;
    std::exception_ptr failure;
    try {
        co_await journal->exportTo(summary, *destination);
    } catch (...) {
        // Kept as a pointer so that the outcome is handled after the catch block and the span can
        // be finished with the error itself.
        failure = std::current_exception();
    }
    if (failure) {
        diagnosticsExportFailed_.set(true);
        span.finish(failure);
        co_return;
    }
    diagnosticsExported_.set(true);
    span.finish();
}

}  // namespace vantely
