#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtTest/QTest>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/ContinuousClock.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkUI/Qt/QtLinkPlatform.hpp"
#include "VantelyUI/Qt/QtMainActor.hpp"
#include "tests/support/QtTestApplication.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

constexpr const char* qtLinkPlatformSharingPane = "x-apple.systempreferences:com.apple.Sharing-Settings.extension";
constexpr const char* qtLinkPlatformLocalNetworkPane =
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_LocalNetwork";

// The desktop as the tests see it: what was launched and opened.
struct QtLinkPlatformDesktopRecord {
    // The two switches are read when a callback runs, not when the desktop is made, and both start
    // out as a desktop where everything works.
    bool hasProgram = true;
    bool launches = true;
    std::vector<QStringList> launched;
    std::vector<QUrl> opened;

    // The callbacks hold a pointer to this record, so it must stay in place and outlive the
    // platform built from them. The tests declare the record first for that reason.
    QtLinkDesktop desktop(std::filesystem::path guide) {
        return QtLinkDesktop{
            .findProgram = [this](const QString& program) {
                // An empty string stands for a program that is not installed. The invented folder
                // in front shows that the found path is launched and not the bare name.
                return hasProgram ? QStringLiteral("/opt/desktop/bin/") + program : QString();
            },
            .launch = [this](const QString& program, const QStringList& arguments) {
                // The attempt is noted before the result is returned, so a launch that fails still
                // appears in the list.
                launched.push_back(QStringList{program} + arguments);
                return launches;
            },
            .openURL = [this](const QUrl& url) {
                opened.push_back(url);
                return true;
            },
            .guide = std::move(guide),
        };
    }
};

TEST(QtLinkPlatform, TheClipboardGivesBackWhatWasWritten) {
    const LinkPlatform platform = makeQtLinkPlatform();
    // The literal is split before the last letter because "e" is a hex digit and would otherwise
    // be read as part of the \x9F escape. The bytes spell two non-ASCII letters in UTF-8.
    const std::string link = "https://link.example/join#Gr\xC3\xBC\xC3\x9F" "e";
    EXPECT_TRUE(platform.writePasteboard(link));
    EXPECT_EQ(platform.readPasteboard(), link);
    // Reading through Qt as well shows that the UTF-8 bytes became proper text. A matching pair of
    // wrong conversions would still pass the check above.
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QString::fromUtf8(link.c_str()));
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    // An emptied clipboard reads as no value, not as an empty string.
    EXPECT_EQ(platform.readPasteboard(), std::nullopt);
}

TEST(QtLinkPlatform, OpensTheSharingSettingsTheGuideOrTheLink) {
    const testing::TemporaryDirectory folder;
    folder.write("screen-sharing.html", "<html></html>");
    const std::filesystem::path guide = folder.file("screen-sharing.html");
    struct Case {
        const char* name;
        std::string url;
        bool hasProgram, launches, guideInstalled;
        std::vector<QStringList> launched;
        std::vector<QUrl> opened;
    };
    const QStringList sharing{"/opt/desktop/bin/gnome-control-center", "sharing"};
    const QUrl guideURL = QUrl::fromLocalFile(QString::fromStdString(guide.string()));
    // Only the sharing pane falls back to the guide, and it does so both when the program is
    // missing and when it fails to start. In the third row the launch is recorded and the guide is
    // opened after it. The local network pane and text that is no valid link lead to nothing at
    // all.
    const Case cases[] = {
        {"sharing settings", qtLinkPlatformSharingPane, true, true, true, {sharing}, {}},
        {"no sharing settings", qtLinkPlatformSharingPane, false, true, true, {}, {guideURL}},
        {"settings fail to start", qtLinkPlatformSharingPane, true, false, true, {sharing}, {guideURL}},
        {"no guide either", qtLinkPlatformSharingPane, false, true, false, {}, {}},
        {"local network", qtLinkPlatformLocalNetworkPane, true, true, true, {}, {}},
        {"web link", "https://help.example/link?topic=sharing", true, true, true, {},
         {QUrl("https://help.example/link?topic=sharing")}},
        {"not a link", "just some words", true, true, true, {}, {}},
        {"broken link", "https://exa mple.com/%zz", true, true, true, {}, {}},
        {"nothing", "", true, true, true, {}, {}},
    };
    for (const auto& item : cases) {
        QtLinkPlatformDesktopRecord record;
        record.hasProgram = item.hasProgram;
        record.launches = item.launches;
        // A guide that is not installed is a path to a file that was never written, so the
        // platform has to look at the disk and not just at whether a path was given.
        const LinkPlatform platform = makeQtLinkPlatform(
            record.desktop(item.guideInstalled ? guide : std::filesystem::path(folder.file("absent.html"))));
        platform.openURL(item.url);
        EXPECT_EQ(record.launched, item.launched) << item.name;
        EXPECT_EQ(record.opened, item.opened) << item.name;
    }
}

TEST(QtLinkPlatform, TheDesktopFindsProgramsAndTheGuideBesideTheProgram) {
    const QtLinkDesktop desktop = QtLinkDesktop::system();
    // This uses the machine's real program search: a shell has to be found, and an unknown name
    // gives the same empty string the recording desktop uses.
    EXPECT_FALSE(desktop.findProgram(QStringLiteral("sh")).isEmpty());
    EXPECT_TRUE(desktop.findProgram(QStringLiteral("no-such-program-for-link-tests")).isEmpty());
    const auto programFolder = std::filesystem::path(QApplication::applicationDirPath().toStdString());
    // The guide is located relative to the program, one level above its folder: a program in
    // /opt/link/bin would look under /opt/link/share/doc/vantely-link.
    EXPECT_EQ(desktop.guide, (programFolder.parent_path() / "share/doc/vantely-link/screen-sharing.html"));
}

TEST(QtLinkPlatform, TellsTheHostNameAndTheUptime) {
    const LinkPlatform platform = makeQtLinkPlatform();
    EXPECT_NE(platform.hostName(), "Mac") << "the fallback is the model's";
    const auto seconds = [] {
        return std::chrono::duration<double>(runtime::ContinuousClock::now().time_since_epoch()).count();
    };
    // The uptime is held between two readings of the continuous clock. This passes only if both
    // count seconds from the same starting point, so another clock or unit would fall outside the
    // range.
    const double before = seconds();
    const double uptime = platform.systemUptime();
    EXPECT_LE(before, uptime);
    EXPECT_LE(uptime, seconds());
}

// Where the panel starts: the documents folder, or home without one.
QDir qtLinkPlatformDocuments() {
    // The location may be empty or name a folder that does not exist; both cases end at home.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? QDir(documents) : QDir::home();
}

// A save panel asked for on the Qt main actor, answered by the test.
class QtLinkPlatformSavePanel : public ::testing::Test {
protected:
    // Starts the task and returns once its dialog is on screen. A failed assertion here leaves
    // only this helper, which is why the tests check dialog_ again before using it.
    void ask(SavePanelRequest request) {
        task_ = runtime::spawn(runtime::MainActor::executor(),
                               [this, request]() -> runtime::asio::awaitable<void> {
                                   // answer_ is written only after the wait resumes with a result,
                                   // so a task cancelled while waiting leaves it untouched.
                                   auto answer = co_await platform_.chooseSaveLocation(request);
                                   answer_ = std::move(answer);
                               });
        ASSERT_TRUE(testing::processEventsUntil([&] { return (dialog_ = shownDialog()) != nullptr; }));
    }

    // The panel has no parent, so it can be found only among the top-level widgets. The visibility
    // check passes over a dialog that is closed but not yet deleted.
    static QFileDialog* shownDialog() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog != nullptr && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    bool finished() {
        return testing::processEventsUntil([&] { return task_.isFinished(); });
    }

    // Members are built in this order and destroyed in reverse, so the main actor is installed
    // before the platform and the task exist and is removed after they are gone.
    runtime::MainActor::Installation installation_ = QtMainActor::install();
    const LinkPlatform platform_ = makeQtLinkPlatform();
    const testing::TemporaryDirectory folder_;
    runtime::Task<void> task_;
    // Becomes null by itself when the dialog is deleted, which is how the tests see that it was
    // released.
    QPointer<QFileDialog> dialog_;
    std::optional<std::filesystem::path> answer_;
};

TEST_F(QtLinkPlatformSavePanel, OffersTheKindsFilesAndAnswersWithTheTypedName) {
    struct Case {
        SaveFileKind kind;
        const char* proposed;
        const char* filter;
        const char* typed;
        const char* saved;
    };
    const Case cases[] = {
        {SaveFileKind::zipArchive, "Vantely-Link-Diagnostics.zip", "ZIP archives (*.zip)", "support", "support.zip"},
        {SaveFileKind::json, "settings.json", "JSON (*.json)", "mine.json", "mine.json"},
    };
    // Both rounds share the fixture's task and dialog, so each must end with its dialog gone
    // before the next one asks.
    for (const auto& item : cases) {
        ask(SavePanelRequest{.kind = item.kind, .proposedName = item.proposed});
        ASSERT_TRUE(dialog_);
        EXPECT_EQ(dialog_->parentWidget(), nullptr);
        EXPECT_EQ(dialog_->acceptMode(), QFileDialog::AcceptSave);
        // Qt's own dialog is required here: the name field and the options below can be reached
        // only when the widgets live in this process.
        EXPECT_TRUE(dialog_->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_FALSE(dialog_->testOption(QFileDialog::ReadOnly)) << "folders can be made";
        EXPECT_EQ(dialog_->nameFilters(), QStringList{QString::fromUtf8(item.filter)});
        // This is the object name Qt gives the line edit inside its own file dialog.
        auto* name = dialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), QString::fromUtf8(item.proposed));
        EXPECT_EQ(dialog_->directory(), qtLinkPlatformDocuments());
        if (item.kind == SaveFileKind::zipArchive) testing::saveScreenshot(*dialog_, "VantelyLinkUI", "SavePanel");

        // Moving to the temporary folder keeps the answer out of the user's documents. It comes
        // after the check of the starting folder, which it would spoil.
        dialog_->setDirectory(QString::fromStdString(folder_.path()));
        name->clear();
        // "support" has to gain the kind's suffix, while "mine.json" must not get a second one.
        // The cast below is needed because QFileDialog's accept is protected; the call is virtual,
        // so the file dialog's version still runs.
        QTest::keyClicks(name, QString::fromUtf8(item.typed));
        // The dialog's own accept, as its Save button calls it.
        static_cast<QDialog&>(*dialog_).accept();
        ASSERT_TRUE(finished());
        EXPECT_EQ(answer_, std::filesystem::path(folder_.file(item.saved)));
        // Deletion may come after the task has finished, so events are pumped until the pointer
        // clears.
        EXPECT_TRUE(testing::processEventsUntil([&] { return dialog_.isNull(); })) << "the dialog is released";
    }
}

TEST_F(QtLinkPlatformSavePanel, CancellingGivesNothing) {
    ask(SavePanelRequest{.kind = SaveFileKind::json, .proposedName = "settings.json"});
    ASSERT_TRUE(dialog_);
    dialog_->reject();
    ASSERT_TRUE(finished());
    EXPECT_EQ(answer_, std::nullopt);
    EXPECT_TRUE(testing::processEventsUntil([&] { return dialog_.isNull(); }));
}

TEST_F(QtLinkPlatformSavePanel, ACancelledTaskClosesTheDialog) {
    // A marker value, because an empty answer_ could not tell a task that never answered from one
    // that answered with nothing.
    answer_ = std::filesystem::path("unanswered");
    ask(SavePanelRequest{.kind = SaveFileKind::zipArchive, .proposedName = "Vantely-Link-Diagnostics.zip"});
    ASSERT_TRUE(dialog_);
    task_.cancel();
    ASSERT_TRUE(finished());
    EXPECT_EQ(answer_, std::filesystem::path("unanswered")) << "the task ended at its wait";
    EXPECT_TRUE(testing::processEventsUntil([&] { return dialog_.isNull(); }));
    EXPECT_EQ(shownDialog(), nullptr);
}

}  // namespace
}  // namespace vantely
