/*
 * Runs the link application's model and cards against a real X display and checks the results from
 * outside. One test copies a share link and reads it back with xclip; the others export
 * diagnostics through the file dialog and inspect the archive or the failure shown. The base
 * fixture owns the bench, the model and the card, and its until() advances both the bench and Qt's
 * events, so every wait for model work has to go through it. The export fixture adds a journal in
 * a temporary folder and helpers that open, fill in and accept the dialog.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtTest/QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkSettingsCardsDiagnostics.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkTemporaryCard.hpp"
#include "VantelyLinkUI/Qt/QtLinkPlatform.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"
#include "tests/support/QtTestApplication.hpp"
#include "tests/support/Subprocess.hpp"

// The application's actions that reach the desktop, on a real X display:
// a copied share link as another program reads it from the clipboard, and
// the diagnostics export through the real file dialog, typed into and
// accepted as a user does.

namespace vantely {
namespace {

namespace fs = std::filesystem;

/// A folder nothing may be written in, root included: immutable while the
/// value lives (root ignores permission bits), read-only for anyone else.
class ReadOnlyFolder {
public:
    // The folder has to be made before it is locked. Read and search permission remain for other
    // users, so the test can still list the folder and see that it is empty.
    explicit ReadOnlyFolder(fs::path path) : path_(std::move(path)) {
        fs::create_directories(path_);
        if (::geteuid() != 0) {
            fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
            return;
        }
        setImmutable(true);
    }
    // Undoes the lock the same way it was set, since a locked folder would keep its contents and
    // itself from being cleaned up. A test must let this value go before its temporary folder is
    // removed.
    ~ReadOnlyFolder() {
        if (::geteuid() == 0)
            setImmutable(false);
        else
            fs::permissions(path_, fs::perms::owner_all);
    }
    // A copy would unlock the folder when it ended, while the first value still counted on the
    // lock.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    void setImmutable(bool immutable) const {
        const int folder = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        // The present flags are read first so that only the immutable bit changes and the folder's
        // other flags survive. If opening or reading fails, nothing is written.
        const bool read = folder >= 0 && ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0;
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        const bool written = read && ::ioctl(folder, FS_IOC_SETFLAGS, &flags) == 0;
        // Closed before the throw below, so a failure does not leak the descriptor.
        if (folder >= 0) ::close(folder);
        if (!written) throw std::runtime_error("cannot change the immutability of " + path_.string());
    }

    fs::path path_;
};

/// The file dialog on screen, if one is.
QFileDialog* shownFileDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog != nullptr && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

int shownFileDialogs() {
    // The loop adds one for each widget that is both a file dialog and visible, so closed dialogs
    // awaiting deletion do not count.
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += qobject_cast<QFileDialog*>(widget) != nullptr && widget->isVisible();
    return count;
}

/// Models on the test's main loop with the desktop's real services.
class LinkDesktopActionsTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The card is built on a reference to the model, so it goes first, then the model, and the
        // bench settles last whatever work they left behind.
        card.reset();
        model.reset();
        bench.settle();
    }

    /// Runs the main loop and the window's events until `done` holds.
    bool until(const std::function<bool()>& done) {
        // The bench is settled before each look at the condition, because Qt's events alone would
        // not move the model's work forward.
        return testing::processEventsUntil([&] {
            bench.settle();
            return done();
        });
    }

    // Takes ownership of the widget and replaces the previous card. The height is fitted to a
    // width of 480, and the wait makes sure the window is really on the display before a test
    // clicks or types.
    void show(QWidget* made) {
        card.reset(made);
        card->show();
        card->resize(480, std::max(card->sizeHint().height(), card->heightForWidth(480)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
    }

    QPushButton& button(const char* name) {
        auto* found = card->findChild<QPushButton*>(name);
        // Throws instead of asserting because the function must return a reference, and gtest's
        // fatal assertions work only in functions that return nothing.
        if (found == nullptr) throw std::runtime_error(std::string("no ") + name);
        return *found;
    }

    testing::LinkApplicationBench bench;
    std::shared_ptr<LinkApplicationModel> model;
    LinkRootViewState root;
    std::unique_ptr<QWidget> card;
};

TEST_F(LinkDesktopActionsTest, ACopiedShareLinkIsWhatAnotherProgramPastes) {
    const std::string link = "https://access.vantely.app/share/7A1F#secret-for-the-clipboard";
    // The scripted link is what the share will offer, so the text pasted at the end can be
    // compared with it in full, including the part after the "#".
    bench.script->invitationLink = link;
    model = LinkApplicationModel::make(bench.services(DevicePairingModel::previewWithGroup()), makeQtLinkPlatform(),
                                       bench.clock.clock());
    model->start();
    ASSERT_TRUE(until([&] { return model->preparationTask().isFinished(); }));
    show(makeLinkTemporaryCard(*model, root));

    button("temporary.start").click();
    // Both conditions are needed: the model may reach the inviting state before the card has shown
    // its copy button.
    ASSERT_TRUE(until([&] {
        return std::holds_alternative<TemporaryShareState::Inviting>(model->snapshot().temporaryShare.value) &&
               button("temporary.copy").isVisible();
    }));
    button("temporary.copy").click();
    ASSERT_TRUE(until([&] { return model->didCopyInvitation(); }));

    // xclip asks this process for the clipboard, which the main loop answers.
    const testing::TemporaryDirectory scratch;
    // The program runs in the background because this process owns the clipboard. Waiting for it
    // without running the loop would leave its request unanswered, and neither side would go on.
    testing::BackgroundProcess paste({"xclip", "-o", "-selection", "clipboard"}, scratch.file("pasted"));
    ASSERT_TRUE(until([&] { return !paste.running(); }));
    EXPECT_EQ(paste.finish(), 0);
    EXPECT_EQ(scratch.read("pasted"), link);
}

/// The diagnostics card over a model whose save panel is the real dialog.
class LinkDiagnosticsExportTest : public LinkDesktopActionsTest {
protected:
    void SetUp() override {
        auto services = bench.services(DevicePairingModel::previewWithGroup());
        // A real journal on disk replaces the bench's one, so the export has actual files to work
        // from.
        services.diagnostics = LinkDiagnosticsJournal::create(LinkDiagnosticsJournal::Role::app, folder() / "logs");
        model = LinkApplicationModel::make(std::move(services), makeQtLinkPlatform(), bench.clock.clock());
        // The plain pointer is only for access. show() hands the card to the base fixture, whose
        // TearDown deletes it.
        diagnostics = new LinkDiagnosticsCard(*model, model->benchmark(), root);
        show(diagnostics);
    }

    fs::path folder() const { return fs::path(scratch.path()); }

    /// Taps export and waits for the dialog.
    QFileDialog& openDialog() {
        // The click only starts the export; the dialog appears later, while events run. The
        // returned reference is good only until the dialog is closed and deleted.
        diagnostics->exportButton().click();
        EXPECT_TRUE(until([&] { return shownFileDialog() != nullptr; }));
        auto* dialog = shownFileDialog();
        if (dialog == nullptr) throw std::runtime_error("no file dialog");
        return *dialog;
    }

    /// Types `path` into the dialog's name field and presses Return.
    void typeAndAccept(QFileDialog& dialog, const fs::path& path) {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // Key events need an active window with the focus in the name field, so the order is
        // activate, focus, select, type.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        name->setFocus();
        // Selecting the proposed name makes the typed path replace it instead of being added to
        // it.
        name->selectAll();
        QTest::keyClicks(name, QString::fromStdString(path.string()));
        QTest::keyClick(name, Qt::Key_Return);
        // The export ends after the dialog does, so the wait is for the model. The events pumped
        // next let the card catch up before its rows are read.
        ASSERT_TRUE(until([&] { return !model->isExportingDiagnostics(); }));
        testing::processPendingEvents();
    }

    // What the card shows, in a fixed order: {true, false, false, true} means the export button is
    // back, no progress or failure is showing, and the saved line is.
    struct Rows {
        bool button, progress, failed, saved;
        friend bool operator==(const Rows&, const Rows&) = default;
    };
    Rows rows() const {
        return {diagnostics->exportButton().isVisible(), diagnostics->exportProgress().isVisible(),
                diagnostics->failureLine().isVisible(), diagnostics->savedLine().isVisible()};
    }

    // TearDown has already dropped the card and the model when this folder is removed, so neither
    // is left using files in it.
    const testing::TemporaryDirectory scratch;
    LinkDiagnosticsCard* diagnostics = nullptr;
};

TEST_F(LinkDiagnosticsExportTest, TheTypedPathGetsTheArchiveAndASecondTapMeanwhileIsIgnored) {
    auto& dialog = openDialog();
    testing::saveScreenshot(dialog, "VantelyLinkUI/cards", "DiagnosticsExportDialog");
    diagnostics->exportButton().click();
    // The condition holds at once, so this just gives the bench and the events a turn in which a
    // second dialog could appear.
    until([] { return true; });
    EXPECT_EQ(shownFileDialogs(), 1) << "a second tap while the dialog is open";

    // The space in the name shows that the typed path is taken whole.
    const auto archive = folder() / "support bundle.zip";
    typeAndAccept(dialog, archive);
    EXPECT_EQ(rows(), (Rows{true, false, false, true}));
    ASSERT_TRUE(fs::is_regular_file(archive));
    EXPECT_EQ(shownFileDialogs(), 0) << "the dialog is closed";

    // Another program lists the archive, so its format is checked independently of the code that
    // wrote it.
    const auto listing = testing::runProcess({"unzip", "-l", archive.string()});
    EXPECT_EQ(listing.exitCode, 0);
    for (const char* entry : {"Vantely Link Diagnostics/", "Vantely Link Diagnostics/summary.json",
                              "Vantely Link Diagnostics/README.txt"})
        EXPECT_NE(listing.output.find(entry), std::string::npos) << entry << " in\n" << listing.output;
}

TEST_F(LinkDiagnosticsExportTest, AReadOnlyFolderShowsOnlyTheFailureLine) {
    // Declared in the test body, so the lock is lifted before the fixture removes the folder
    // around it.
    const ReadOnlyFolder locked(folder() / "locked");
    typeAndAccept(openDialog(), locked.path() / "archive.zip");
    EXPECT_EQ(rows(), (Rows{true, false, true, false}));
    // A failed export must not leave a partial archive behind.
    EXPECT_TRUE(fs::is_empty(locked.path()));
    testing::saveScreenshot(*card, "VantelyLinkUI/cards", "DiagnosticsExportReadOnlyFolder");
}

}  // namespace
}  // namespace vantely
