/*
 * Runs the program as a window application. It settles which process owns the instance, checks
 * that a display can be opened, sets up Qt, and then holds the model, the delegate, the window and
 * the tray in one object until the event loop ends. Signals, the quit shortcut, the end of the
 * session, the window and the tray menu lead to one quit request to the delegate, whose callback
 * exits the loop. Links wait until the window's content has appeared. The handoff and the display
 * check must come before the QApplication, and the widgets must be gone before it is.
 */
#include "VantelyLinkApp/Qt/LinkWindowApplication.hpp"

#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QSystemTrayIcon>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "VantelyLinkApp/BenchmarkLinkArguments.hpp"
#include "VantelyLinkApp/LinkApplicationDelegate.hpp"
#include "VantelyLinkApp/LinkInstanceHandoff.hpp"
#include "VantelyLinkApp/LinkMainTexts.hpp"
#include "VantelyLinkApp/LinkWindowModel.hpp"
#include "VantelyLinkApp/LinkWindowOptions.hpp"
#include "VantelyLinkApp/VantelyLinkEntryPoint.hpp"
#include "VantelyLinkApp/Qt/LinkAppMenus.hpp"
#include "VantelyLinkApp/Qt/LinkConsentPrompt.hpp"
#include "VantelyLinkApp/Qt/LinkDisplayProbes.hpp"
#include "VantelyLinkApp/Qt/LinkMainWindow.hpp"
#include "VantelyLinkApp/Qt/LinkQuitShortcut.hpp"
#include "VantelyLinkApp/Qt/LinkQuitSignals.hpp"
#include "VantelyLinkApp/Qt/LinkWindowContent.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsent.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/QtLinkPlatform.hpp"
#include "VantelyUI/Qt/QtMainActor.hpp"

namespace vantely {

namespace {

/// A light look whatever the desktop's, for the previews' pictures.
void forceLightLook() {
    // The factory returns null when it has no such style, and the desktop's look then stays.
    // QApplication takes ownership of the style, so it is not deleted here.
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
        QApplication::setPalette(fusion->standardPalette());
    }
}

/// Everything the window application holds while it runs.
class LinkWindowApplication {
public:
    // Members are initialised in declaration order, so options_ must stay declared above model_,
    // and delegate_ above the two quit sources whose callbacks use it. The options parameter has
    // been moved from, which is why the model and the window are built from options_.
    LinkWindowApplication(const std::vector<std::string>& arguments, LinkWindowOptions options,
                          LinkInstanceHandoff& handoff)
        : arguments_(arguments),
          handoff_(handoff),
          options_(std::move(options)),
          model_(makeLinkWindowModel(options_, makeQtLinkPlatform())),
          // exit(), not quit(): a quit asks the windows to close, which the main window refuses.
          delegate_(LinkApplicationDelegate::make(runtime::Clock::continuous(), [] { QCoreApplication::exit(0); })),
          consent_(ScreenSharingConsent::install(consentSettings())),
          signals_([this] { requestQuit(); }),
          quitShortcut_([this] { requestQuit(); }) {
        // Qt emits this when the desktop session is about to end; the quit then takes the same
        // deferred way as the others.
        QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [this] { requestQuit(); });
        // The callbacks read tray_ and the other members when they are called, not now: tray_ is
        // still null here, and stays null on a desktop without a system tray, where canReopen
        // answers false.
        window_ = std::make_unique<LinkMainWindow>(
            *model_, makeLinkWindowContent(options_, *model_),
            LinkMainWindow::Behaviour{.compact = options_.compact,
                                      .canReopen = [this] { return tray_ != nullptr && tray_->isVisible(); },
                                      .requestQuit = [this] { requestQuit(); },
                                      .appeared = [this] { handOverModel(); }});
        // Set up before the window is shown, so that canReopen can already see the icon.
        if (QSystemTrayIcon::isSystemTrayAvailable()) showTray();
        window_->show();
    }

    ~LinkWindowApplication() {
        // The tray's menu reads the model: it goes first.
        tray_.reset();
        // The icon holds a bare pointer to this menu and does not own it, so the menu may go once
        // the icon is gone.
        trayMenu_.reset();
        // The window was built over a reference to the model, which is released later with the
        // remaining members.
        window_.reset();
    }

private:
    // Static, so the constructor's initialiser list can call it while later members are not built
    // yet.
    static ScreenSharingConsentSettings consentSettings() {
        ScreenSharingConsentSettings settings;
        settings.prompt = [](ConsentRequest request) { return askLinkConsent(request, runtime::Clock::continuous()); };
        return settings;
    }

    // Nothing is closed here. The event loop ends when the delegate runs the exit callback it got
    // in the constructor, and until then the application keeps running.
    void requestQuit() { delegate_->applicationShouldTerminate(); }

    /// The delegate shuts down what the window has shown; links opened with
    /// this launch, and those of later launches, go to the open-link rule
    /// once the window's content is there.
    void handOverModel() {
        // The callback holds its own reference to the model, so it does not depend on this object
        // to reach it.
        delegate_->setShutdown([model = model_] { return model->shutdown(); });
        // std::exchange gives back the old value: the first call sees false and goes on, a later
        // one sees true and stops. The launch's links are thus opened once and the handler below
        // is registered once.
        if (std::exchange(openedLinks_, true)) return;
        for (const auto& link : benchmarkLinksOf(arguments_)) openLink(link);
        // The handler touches the window, and Qt widgets belong to the GUI thread, so the main
        // actor's executor is passed along with it.
        handoff_.deliverTo(runtime::MainActor::executor(), [this](LinkInstanceRequest request) {
            if (request.activate) window_->bringForward();
            for (const auto& link : request.links) openLink(link);
        });
    }

    /// Only benchmark links open here; join and share links have their own ways in.
    void openLink(const std::string& link) {
        // A link of another kind is dropped without a message.
        if (isBenchmarkLink(link)) model_->benchmark().load(link);
    }

    void showTray() {
        trayMenu_ = std::make_unique<QMenu>();
        trayMenu_->setObjectName("trayMenu");
        new LinkTrayMenu(
            *model_, [this] { window_->bringForward(); }, [this] { requestQuit(); }, *trayMenu_);
        tray_ = std::make_unique<QSystemTrayIcon>(linkSymbolIcon("link", 16));
        tray_->setToolTip(QString::fromStdString(LinkMainTexts::shared().text("Vantely Link")));
        tray_->setContextMenu(trayMenu_.get());
        // The icon is also the context object, so the connection ends with it.
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // Trigger is the plain click. Qt opens the context menu by itself on
                             // a context request, so that reason needs no answer here.
                             if (reason == QSystemTrayIcon::Trigger) trayMenu_->popup(QCursor::pos());
                         });
        tray_->show();
    }

    // A copy of its own, read again when the window's content appears.
    const std::vector<std::string> arguments_;
    // Borrowed: runLinkWindowApplication declares the handoff before this object and so keeps it
    // alive longer.
    LinkInstanceHandoff& handoff_;
    bool openedLinks_ = false;
    const LinkWindowOptions options_;
    const std::shared_ptr<LinkApplicationModel> model_;
    const std::shared_ptr<LinkApplicationDelegate> delegate_;
    const ScreenSharingConsent::Installation consent_;
    LinkQuitSignals signals_;
    LinkQuitShortcut quitShortcut_;
    // These three stay declared after the model. If the constructor throws, the destructor's body
    // does not run, and the reverse order of declaration alone releases tray, menu and window
    // before the model.
    std::unique_ptr<LinkMainWindow> window_;
    std::unique_ptr<QMenu> trayMenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace

// Returns 0 after handing over to a running instance, 1 when that instance does not answer or the
// start throws, 69 without a display, and otherwise the event loop's status. QApplication keeps
// the reference to argc for its whole life, so argc must outlive this call.
int runLinkWindowApplication(int& argc, char** argv, const std::vector<std::string>& arguments) {
    // Before the interface exists: a later launch only hands its links over.
    auto handoff = LinkInstanceHandoff::claim(arguments, LinkInstanceSettings::live());
    if (handoff.role() == LinkInstanceHandoff::Role::forwarded) return 0;
    if (handoff.role() == LinkInstanceHandoff::Role::unanswered) {
        std::fputs("vantely-link: another Vantely Link is running but does not answer.\n", stderr);
        return 1;
    }
    // Asked before the QApplication is constructed, because Qt aborts the process when no platform
    // plugin can start; here the user gets a message and a status instead.
    if (!LinkDisplayChoice::canOpen(LinkDisplayChoice::platforms(arguments, processEnvironment()),
                                    liveDisplayProbes(arguments))) {
        std::fputs(
            "vantely-link: no display to open the window on: run it in a desktop session (DISPLAY or "
            "WAYLAND_DISPLAY), or see vantely-link --help for the roles without a window.\n",
            stderr);
        return VantelyLinkEntryPoint::unavailable;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantely-link"));
    QApplication::setApplicationDisplayName(QString::fromStdString(LinkMainTexts::shared().text("Vantely Link")));
    QApplication::setDesktopFileName(QStringLiteral("vantely-link"));
    // The tray keeps the program reachable with its window closed; the delegate decides when it ends.
    QApplication::setQuitOnLastWindowClosed(false);
    // Declared before the application object, so the installation also outlives it when the
    // function returns early.
    const auto mainActor = QtMainActor::install();
    const auto options = LinkWindowOptions::of(arguments);
    if (options.light) forceLightLook();
    std::unique_ptr<LinkWindowApplication> running;
    try {
        running = std::make_unique<LinkWindowApplication>(arguments, options, handoff);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vantely-link: the window application cannot start: %s\n", failure.what());
        return 1;
    }
    const int status = QApplication::exec();
    // The loop has returned, so no more events reach the window while it is taken down, and the
    // QApplication its widgets need still exists.
    running.reset();
    return status;
}

}  // namespace vantely
