/*
 * Supplies the link model's platform services through Qt: clipboard, save dialog, opening settings
 * and URLs, host name and a clock reading. makeQtLinkPlatform() fills a LinkPlatform with the
 * functions below. Opening goes through a QtLinkDesktop, a set of callables and a guide path, so
 * the routing in qtLinkOpenURL() can run with other callables than those of
 * QtLinkDesktop::system(). The save dialog is a coroutine that suspends until the user answers,
 * with its clean-up tied to the coroutine's scope.
 */
#include "VantelyLinkUI/Qt/QtLinkPlatform.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QFileDialog>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyLinkPlatform/Connectivity/HostDisplayName.hpp"

namespace vantely {
namespace {

// Both strings serve as identifiers here: qtLinkOpenURL() compares requests with them and does not
// pass them to the desktop. A request has to match exactly, or it is handled as an ordinary URL.
constexpr std::string_view qtLinkSharingSettingsURL = "x-apple.systempreferences:com.apple.Sharing-Settings.extension";
constexpr std::string_view qtLinkLocalNetworkSettingsURL =
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_LocalNetwork";

QString qtLinkText(std::string_view text) {
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool qtLinkWritePasteboard(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    const QString value = qtLinkText(text);
    clipboard->setText(value, QClipboard::Clipboard);
    // The desktop may refuse or rewrite it; only what reads back counts.
    return clipboard->text(QClipboard::Clipboard) == value;
}

std::optional<std::string> qtLinkReadPasteboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return std::nullopt;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    // Content without a text form, such as a bare image, counts as nothing to paste.
    if (data == nullptr || !data->hasText()) return std::nullopt;
    return clipboard->text(QClipboard::Clipboard).toStdString();
}

// Closes and releases the dialog however the wait ends: answered, or the
// awaiting task cancelled (the dialog then goes away unanswered).
struct QtLinkSaveDialogRelease {
    // The pointer turns null if the dialog is destroyed elsewhere first, and the destructor then
    // leaves it alone.
    QPointer<QFileDialog> dialog;
    ~QtLinkSaveDialogRelease() {
        if (dialog.isNull()) return;
        dialog->close();
        // Deletion is left to the event loop, so the dialog is not destroyed inside one of its own
        // signals should the wait end there.
        dialog->deleteLater();
    }
};

// The request is taken by value so that it lives in the coroutine's frame and not in the caller's.
runtime::asio::awaitable<std::optional<std::filesystem::path>> qtLinkChooseSaveLocation(SavePanelRequest request) {
    const bool zip = request.kind == SaveFileKind::zipArchive;
    auto* dialog = new QFileDialog(nullptr);
    // The dialog has no parent to delete it, so the guard is set up at once and covers each way
    // out from here.
    QtLinkSaveDialogRelease release{dialog};
    // The option precedes the other settings because Qt expects it before the dialog is configured
    // or shown.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(zip ? QStringLiteral("ZIP archives (*.zip)") : QStringLiteral("JSON (*.json)"));
    // A name typed without an extension gets this one: "trace" becomes "trace.zip" for an archive.
    dialog->setDefaultSuffix(zip ? QStringLiteral("zip") : QStringLiteral("json"));
    // Start where documents go, not in whatever folder the program was started from.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The home folder stands in when the documents folder is unknown or does not exist.
    dialog->setDirectory(!documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath());
    dialog->selectFile(qtLinkText(request.proposedName));

    runtime::Completion<std::optional<std::filesystem::path>> chosen;
    // Qt emits finished for accepting and rejecting alike, so this one handler ends the wait in
    // both cases. A rejected dialog can still have a file selected, hence the test of the result
    // as well.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty()) {
            chosen.resume(std::nullopt);
            return;
        }
        // The file system's own bytes for the name, not its UTF-8 spelling.
        chosen.resume(std::filesystem::path(QFile::encodeName(files.front()).toStdString()));
    });
    // open() returns at once and runs no nested event loop, unlike exec(); the coroutine does the
    // waiting.
    dialog->open();
    auto choice = co_await chosen.wait();
    co_return choice;
}

void qtLinkOpenURL(const QtLinkDesktop& desktop, const std::string& url) {
    // Sharing settings are tried in order: the settings program on its sharing page, then the
    // local guide. The guide opens only if the program is missing or fails to launch.
    if (url == qtLinkSharingSettingsURL) {
        const QString program = desktop.findProgram(QStringLiteral("gnome-control-center"));
        if (!program.isEmpty() && desktop.launch(program, {QStringLiteral("sharing")})) return;
        std::error_code error;
        // The overload with an error code does not throw; a missing or unreadable path just counts
        // as no guide.
        if (std::filesystem::is_regular_file(desktop.guide, error))
            desktop.openURL(QUrl::fromLocalFile(QFile::decodeName(desktop.guide.c_str())));
        return;
    }
    // The system keeps no per-application permission for the local network.
    if (url == qtLinkLocalNetworkSettingsURL) return;
    const QUrl parsed(qtLinkText(url), QUrl::StrictMode);
    // A URL without a scheme is relative and gets dropped, as the desktop could not tell what
    // should open it.
    if (!parsed.isValid() || parsed.isRelative()) return;
    desktop.openURL(parsed);
}

// The contract leaves the fallback name to the model: none here is empty.
std::string qtLinkHostName() {
    std::string name = hostDisplayName();
    if (name == fallbackHostDisplayName) return {};
    return name;
}

double qtLinkSystemUptime() {
    // Fractional seconds since the clock's own epoch: 1500 ms reads as 1.5.
    return std::chrono::duration<double>(runtime::ContinuousClock::now().time_since_epoch()).count();
}

}  // namespace

QtLinkDesktop QtLinkDesktop::system() {
    // Qt knows this folder only once the application object exists, so system() has to be called
    // after that.
    const std::filesystem::path programFolder(QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString());
    // The guide is found relative to the program: from /usr/bin the path becomes
    // /usr/share/doc/vantely-link/screen-sharing.html. The ".." is resolved in the text alone,
    // without following symbolic links or checking that the file exists.
    return QtLinkDesktop{
        .findProgram = [](const QString& program) { return QStandardPaths::findExecutable(program); },
        .launch = [](const QString& program,
                     const QStringList& arguments) { return QProcess::startDetached(program, arguments); },
        .openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); },
        .guide = (programFolder / "../share/doc/vantely-link/screen-sharing.html").lexically_normal(),
    };
}

LinkPlatform makeQtLinkPlatform(QtLinkDesktop desktop) {
    LinkPlatform platform;
    platform.writePasteboard = qtLinkWritePasteboard;
    platform.readPasteboard = qtLinkReadPasteboard;
    platform.chooseSaveLocation = qtLinkChooseSaveLocation;
    // The closure owns the desktop, so the callables and the guide path live as long as the
    // platform's openURL or a copy of it.
    platform.openURL = [desktop = std::move(desktop)](const std::string& url) { qtLinkOpenURL(desktop, url); };
    platform.hostName = qtLinkHostName;
    platform.systemUptime = qtLinkSystemUptime;
    return platform;
}

}  // namespace vantely
