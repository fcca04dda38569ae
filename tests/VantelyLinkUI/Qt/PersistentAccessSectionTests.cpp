/*
 * Checks the persistent-access section as a widget: which step its primary button offers, when the
 * second pause button, progress row, failure line and recovery block appear, and what the details
 * disclose. Tables of preview models cover the choice of step and texts, with every control
 * disabled. Live models are first prepared, checked and inspected against a scripted service;
 * clicks then start tasks, and the tests settle both loops before reading the widgets or the
 * recorded calls. Widgets have to be shown and fitted before visibility or geometry means
 * anything, and fitted again when content changes before a screenshot. Completions hold an
 * operation or the server check open so that the state in between can be read.
 */
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/Qt/ConnectivityStatusRow.hpp"
#include "VantelyLinkUI/Qt/ConnectivityStatusRows.hpp"
#include "VantelyLinkUI/Qt/DisclosureGroup.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/Qt/PersistentAccessSection.hpp"
#include "VantelyLinkUI/Qt/PersistentAccessSectionButtons.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"
#include "tests/VantelyLinkUI/PersistentAccessModelBench.hpp"
#include "tests/support/QtTestApplication.hpp"

// The persistent-access section over preview models, and over live models
// whose worker controls are scripted, on a main loop run beside Qt's.

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// Runs the model's loop and Qt's until both are idle.
void settlePersistentAccessSection(testing::LinkApplicationBench& bench) {
    // The two loops feed each other: a model task can queue Qt events, and a click can spawn a
    // model task. Four rounds are run in every case, with no test for idleness.
    for (int round = 0; round < 4; ++round) {
        bench.settle();
        testing::processPendingEvents();
    }
}

/// The section shown at `width`, as tall as its content asks.
void fitPersistentAccessSection(PersistentAccessSection& section, int width = 560) {
    section.show();
    testing::processPendingEvents();
    // A widget whose layout has no height for width answers -1 from heightForWidth, and the
    // maximum then falls back to the size hint: a hint of 200 and -1 give 200. Wrapped text can
    // make the second value larger, for example 200 and 240 give 240.
    section.resize(width, std::max(section.sizeHint().height(), section.heightForWidth(width)));
    testing::processPendingEvents();
}

/// A worker that runs for `revision`, in `phase`, with the login item enabled.
AfterLoginServiceState persistentAccessSectionService(AfterLoginWorkerSnapshot::Phase phase, bool enabled = true) {
    // The intent is always made with 2 and the given flag. What the spec is not told here keeps
    // its defaults.
    return testing::PersistentAccessServiceSpec{.intent = AfterLoginIntent::at(2, enabled), .phase = phase}.build();
}

/// A live model with this computer prepared, the server checked and the
/// worker inspected once, showing `service`.
std::shared_ptr<LinkApplicationModel> preparedPersistentAccessModel(testing::LinkApplicationBench& bench,
                                                           LinkApplicationModel::Services services,
                                                           const AfterLoginServiceState& service) {
    // Set before the model is made, so the inspection below finds it. A caller may hand the
    // script's own service back in, as the request-failure test does, and so keep the bench's
    // default service.
    bench.script->service = service;
    auto model = bench.make(std::move(services));
    bench.play([&]() -> asio::awaitable<void> { co_await model->prepareMac(); });
    bench.play([&]() -> asio::awaitable<void> { co_await model->checkNativeService(); });
    bench.play([&]() -> asio::awaitable<void> { co_await model->persistentAccess().inspect(); });
    return model;
}

std::shared_ptr<LinkApplicationModel> preparedPersistentAccessModel(testing::LinkApplicationBench& bench,
                                                           const AfterLoginServiceState& service) {
    return preparedPersistentAccessModel(bench, bench.services(DevicePairingModel::previewWithGroup()), service);
}

TEST(PersistentAccessSectionTests, ThePrimaryButtonForEveryAction) {
    struct Case {
        const char* name;
        // A function rather than a setup and worker pair, because the addDevice case has to build
        // its own snapshot while the others go through makePreview.
        std::function<std::shared_ptr<LinkApplicationModel>(testing::LinkApplicationBench&)> make;
        std::optional<LinkPrimaryAction> action;
        const char* key;
    };
    // The inner closure is called long after this one has returned, so it takes setup and worker
    // by value; references to the parameters would dangle.
    const auto preview = [](SetupPreview setup, PersistentAccessPresentation worker) {
        return [setup, worker](testing::LinkApplicationBench& bench) { return bench.makePreview(setup, worker); };
    };
    // The setup cases use an available worker on purpose. Available with a ready setup offers the
    // pause, while the same worker with an offline setup offers retrySetup, so these rows show
    // that an unfinished setup takes precedence over the worker's own step.
    const std::vector<Case> cases = {
        {"addDevice",
         [](testing::LinkApplicationBench& bench) {
             // No other device, persistent access off.
             LinkSnapshot snapshot(LinkRuntimeCapabilities{}, LinkFeatureFlags{.machinePersistentAccess = false});
             // Built without makePreview, which is given just a setup and a worker state here. The
             // same desktop and clock of the bench are passed in, so the bench has to outlive the
             // model.
             return LinkApplicationModel::preview(std::move(snapshot), PersistentAccessPresentation::off, nullptr,
                                                  bench.desktop.platform(bench.clock.clock()), bench.clock.clock());
         },
         LinkPrimaryAction::addDevice, "pair.add"},
        {"retrySetup", preview(SetupPreview::offline, PersistentAccessPresentation::available), LinkPrimaryAction::retrySetup,
         "setup.retry"},
        {"approve", preview(SetupPreview::ready, PersistentAccessPresentation::approval), LinkPrimaryAction::approve,
         "worker.approve"},
        {"openSharingSettings", preview(SetupPreview::screenSharing, PersistentAccessPresentation::available),
         LinkPrimaryAction::openSharingSettings, "native.setup.action"},
        {"retryNativeCheck", preview(SetupPreview::unverified, PersistentAccessPresentation::available),
         LinkPrimaryAction::retryNativeCheck, "native.retry"},
        {"enable", preview(SetupPreview::ready, PersistentAccessPresentation::off), LinkPrimaryAction::enable, "persistent.enable"},
        {"resume", preview(SetupPreview::ready, PersistentAccessPresentation::paused), LinkPrimaryAction::resume,
         "persistent.resume"},
        {"retryEnable", preview(SetupPreview::ready, PersistentAccessPresentation::policy), LinkPrimaryAction::retryEnable,
         "worker.retry"},
        {"pause", preview(SetupPreview::ready, PersistentAccessPresentation::available), LinkPrimaryAction::pause,
         "persistent.pause"},
        {"none", preview(SetupPreview::ready, PersistentAccessPresentation::starting), std::nullopt, nullptr},
    };
    for (const auto& [name, make, action, key] : cases) {
        SCOPED_TRACE(name);
        testing::LinkApplicationBench bench;
        auto model = make(bench);
        PersistentAccessSection section(*model);
        // A child widget reports isVisible as false until its window is shown, so the visibility
        // checks below would fail for every button without this.
        fitPersistentAccessSection(section);
        // Checks the presentation's rule before the widget. If this stops the case, the rule has
        // changed; if just the next line fails, the section no longer follows the rule.
        ASSERT_EQ(LinkStatusPresentation::primaryAction(*model), action);
        EXPECT_EQ(section.shownAction(), action);
        EXPECT_EQ(section.primaryButton().isVisible(), action.has_value());
        if (action) {
            EXPECT_EQ(section.primaryButton().text(), linkText(key));
            // The pause is the one step drawn without emphasis; each step that moves the user
            // towards a working state is prominent.
            EXPECT_EQ(linkButtonStyle(section.primaryButton()), action == LinkPrimaryAction::pause
                                                                      ? LinkButtonStyle::bordered
                                                                      : LinkButtonStyle::borderedProminent);
            EXPECT_FALSE(section.primaryButton().isEnabled()) << "a preview starts nothing";
        }
        // Symbol, title and detail are compared with a presentation made from the same model, so a
        // change of wording or symbol needs no change here.
        const LinkStatusPresentation status(*model);
        EXPECT_EQ(section.statusSymbolName(), status.symbolName());
        EXPECT_FALSE(section.statusSymbol().pixmap().isNull());
        EXPECT_EQ(section.titleText().text(), linkText(status.titleKey()));
        EXPECT_EQ(section.detailText().text(), linkText(status.detailKey()));
        testing::saveScreenshot(section, "VantelyLinkUI/cards", std::string("PersistentAccessSection-") + name);
    }
}

TEST(PersistentAccessSectionTests, TheStatusSymbolIsGreenOnlyWhileAvailable) {
    testing::LinkApplicationBench bench;
    for (const auto worker : {PersistentAccessPresentation::available, PersistentAccessPresentation::policy}) {
        auto model = bench.makePreview(SetupPreview::ready, worker);
        PersistentAccessSection section(*model);
        fitPersistentAccessSection(section);
        const auto picture = section.statusSymbol().pixmap().toImage();
        // The most opaque pixel carries the symbol's colour.
        QColor strongest(Qt::transparent);
        // Starts from alpha 0 and replaces the colour only for a strictly higher alpha, so the
        // first of several equally opaque pixels wins: alphas 40, 255, 255 yield the second pixel.
        // Softened edge pixels are passed over because their colour is less reliable.
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixelColor(x, y).alpha() > strongest.alpha()) strongest = picture.pixelColor(x, y);
        // Fails for an empty picture, whose strongest alpha stays 0, and for one made of faint
        // edges alone, where comparing the channels would say little.
        ASSERT_GT(strongest.alpha(), 200);
        // Compares two channels instead of an exact colour, so another shade of green still passes
        // while a change of hue does not.
        if (worker == PersistentAccessPresentation::available)
            EXPECT_GT(strongest.green(), strongest.blue());
        else
            EXPECT_GT(strongest.blue(), strongest.green());
    }
}

TEST(PersistentAccessSectionTests, TheSecondPauseButtonShowsOnlyBesideAnotherStepWhilePersistentAccessIsOn) {
    struct Case {
        PersistentAccessPresentation worker;
        bool secondPause;
    };
    // The second button needs two things: persistent access is on and the primary step is
    // something else. Available fails the second condition because its primary step is the pause;
    // off and paused fail the first because there is nothing to pause.
    for (const auto& [worker, secondPause] :
         {Case{PersistentAccessPresentation::available, false}, Case{PersistentAccessPresentation::policy, true}, Case{PersistentAccessPresentation::network, true},
          Case{PersistentAccessPresentation::off, false}, Case{PersistentAccessPresentation::paused, false}}) {
        SCOPED_TRACE(caseName(worker));
        testing::LinkApplicationBench bench;
        auto model = bench.makePreview(SetupPreview::ready, worker);
        PersistentAccessSection section(*model);
        fitPersistentAccessSection(section);
        EXPECT_EQ(section.pauseButton().isVisible(), secondPause);
        if (secondPause) {
            EXPECT_EQ(section.pauseButton().text(), linkText("persistent.pause"));
            EXPECT_EQ(linkButtonStyle(section.pauseButton()), LinkButtonStyle::bordered);
            EXPECT_FALSE(section.pauseButton().isEnabled());
        }
    }
}

TEST(PersistentAccessSectionTests, WhilePersistentAccessIsOnARetryStandsBesideThePause) {
    testing::LinkApplicationBench bench;
    auto model = bench.makePreview(SetupPreview::ready, PersistentAccessPresentation::policy);
    PersistentAccessSection section(*model);
    fitPersistentAccessSection(section, 560);
    EXPECT_FALSE(section.actions().isStacked());
    // Equal tops put both buttons on one line, and the next check puts the retry to the left
    // without overlap. Geometry is relative to the parent, so both comparisons need buttons with a
    // common parent.
    EXPECT_EQ(section.primaryButton().geometry().top(), section.pauseButton().geometry().top());
    EXPECT_LT(section.primaryButton().geometry().right(), section.pauseButton().geometry().left());
    testing::saveScreenshot(section, "VantelyLinkUI/cards", "PersistentAccessSection-SideBySide");

}

TEST(PersistentAccessSectionTests, AButtonRowStacksWhenTheWidthIsShortAndKeepsBothCopiesAlike) {
    PersistentAccessButtonRow row(12);
    // The row takes a factory and not a finished button, since it keeps more than one copy of each
    // button and has to make them alike. The key is captured by value because the factory outlives
    // this call.
    const auto make = [](const char* key) {
        return [key] {
            auto* button = makeLinkButton(linkText(key), LinkButtonStyle::bordered, [] {});
            button->setObjectName(key);
            return button;
        };
    };
    const auto first = row.addButton(make("worker.retry"));
    const auto second = row.addButton(make("persistent.pause"));
    row.show();
    // The hinted width is the exact turning point: at this width the buttons stand side by side,
    // and one pixel less makes them stack. Both sides of the limit are tested below.
    const int sideBySide = row.sizeHint().width();
    row.resize(sideBySide, row.heightForWidth(sideBySide));
    testing::processPendingEvents();
    EXPECT_FALSE(row.isStacked());
    EXPECT_EQ(row.button(first).geometry().top(), row.button(second).geometry().top());

    row.resize(sideBySide - 1, row.heightForWidth(sideBySide - 1));
    testing::processPendingEvents();
    EXPECT_TRUE(row.isStacked());
    EXPECT_LT(row.button(first).geometry().bottom(), row.button(second).geometry().top());
    EXPECT_EQ(row.button(second).geometry().left(), row.button(first).geometry().left());
    // QRect::bottom is the last row inside the rectangle, top + height - 1, hence the extra 1. A
    // first button at top 0 with height 30 has bottom 29; with the second at top 42 the gap is 42
    // - 29 - 1 = 12, the spacing given to the row.
    EXPECT_EQ(row.button(second).geometry().top() - row.button(first).geometry().bottom() - 1, 12);

    // Changes go through update so that they reach every copy of the button. A change made on the
    // button returned by the row would touch just that one, and the hidden state would be lost
    // when the row leaves the stacked arrangement below.
    row.update(second, [](QPushButton& button) { button.setVisible(false); });
    testing::processPendingEvents();
    EXPECT_FALSE(row.button(second).isVisible());
    row.resize(sideBySide, row.heightForWidth(sideBySide));
    testing::processPendingEvents();
    EXPECT_FALSE(row.isStacked());
    EXPECT_FALSE(row.button(second).isVisible()) << "the other copy follows";
    EXPECT_TRUE(row.button(first).isVisible());
}

TEST(PersistentAccessSectionTests, LiveStepsRunThroughTheApplicationModel) {
    testing::LinkApplicationBench bench;
    auto model = preparedPersistentAccessModel(bench, persistentAccessSectionService(AfterLoginWorkerSnapshot::Phase::waitingForPolicy));
    PersistentAccessSection section(*model);
    fitPersistentAccessSection(section);
    settlePersistentAccessSection(bench);
    ASSERT_EQ(section.shownAction(), LinkPrimaryAction::retryEnable);
    EXPECT_TRUE(section.primaryButton().isEnabled());
    ASSERT_TRUE(section.pauseButton().isVisible());
    EXPECT_TRUE(section.pauseButton().isEnabled());
    EXPECT_TRUE(section.details().refreshButton().isEnabled());
    EXPECT_TRUE(section.details().settingsButton().isEnabled());

    // The preparation has already recorded an inspection, so the list is emptied before each step
    // that is counted.
    bench.script->calls.clear();
    section.pauseButton().click();
    EXPECT_TRUE(bench.script->calls.empty()) << "the click only starts a task";
    settlePersistentAccessSection(bench);
    EXPECT_EQ(bench.script->count("pause"), 1);

    bench.script->calls.clear();
    // Clicking a disabled button does nothing, and refresh is disabled while an operation runs.
    // The pause therefore has to be settled before this click.
    section.details().refreshButton().click();
    settlePersistentAccessSection(bench);
    EXPECT_EQ(bench.script->count("inspect"), 1);

    section.details().settingsButton().click();
    // Read without settling in between, so the login items have to be opened within the click
    // itself and not by a later task.
    EXPECT_EQ(bench.script->count("loginItems"), 1);
}

TEST(PersistentAccessSectionTests, TheRequestFailureShowsForUnavailableAndInvalidRequestOnly) {
    struct Case {
        std::optional<WorkerControlError> problem;
        bool shown;
    };
    const Case cases[] = {{std::nullopt, false},
                          {WorkerControlError::unavailable, true},
                          {WorkerControlError::invalidRequest, true},
                          {WorkerControlError::storageFailure, false},
                          {WorkerControlError::approvalRequired, false}};
    for (const auto& [problem, shown] : cases) {
        SCOPED_TRACE(problem ? caseName(*problem) : "none");
        testing::LinkApplicationBench bench;
        // Switched off and never registered: nothing the inspection clears.
        auto model = preparedPersistentAccessModel(bench, bench.script->service);
        PersistentAccessSection section(*model);
        fitPersistentAccessSection(section);
        bench.play([&]() -> asio::awaitable<void> {
            // The failure is thrown inside the operation and is expected to end up in the model's
            // state as actionProblem, not to escape to play. Running a chosen body through perform
            // produces each error without scripting a control to fail.
            co_await model->persistentAccess().perform(PersistentAccessOperation::enabling,
                                                       [problem]() -> asio::awaitable<void> {
                                                           if (problem) throw WorkerControlFailure(*problem);
                                                           // Makes the body a coroutine even though it awaits
                                                           // nothing. Without it the lambda would be a plain
                                                           // function that throws when called, not when
                                                           // awaited, and that returns no awaitable when there
                                                           // is no problem.
                                                           co_return;
                                                       });
        });
        settlePersistentAccessSection(bench);
        // The model records every one of these problems, storageFailure and approvalRequired
        // included. The hidden line in those cases is thus the section's choice and not a missing
        // problem.
        ASSERT_EQ(model->persistentAccess().state().actionProblem, problem);
        EXPECT_EQ(section.requestFailure().isVisible(), shown);
        EXPECT_EQ(section.requestFailure().text(), linkText("worker.requestFailed"));
        EXPECT_EQ(section.requestFailure().symbolName(), "exclamationmark.circle");
        if (problem == WorkerControlError::invalidRequest) {
            // The failure line appeared after the first fit, so the section needs its new height
            // before the picture.
            fitPersistentAccessSection(section);
            testing::saveScreenshot(section, "VantelyLinkUI/cards", "PersistentAccessSection-RequestFailed");
        }
    }
}

TEST(PersistentAccessSectionTests, TheProgressRowNamesTheOperationOrTheServerCheck) {
    testing::LinkApplicationBench bench;
    const runtime::Completion<> readiness;
    auto services = bench.services(DevicePairingModel::previewWithGroup());
    // Copied before the member is replaced, so that the wrapper below calls the bench's reader and
    // not itself.
    const auto read = services.readNative;
    // Starts open because the helper already runs a server check while it prepares the model, and
    // that check would wait for a completion nobody has resumed yet. It is shared because the
    // wrapper moves away with the services while the test still has to flip it.
    auto gated = std::make_shared<bool>(false);
    services.readNative = [read, readiness, gated]() -> asio::awaitable<NativeSharingReadiness> {
        if (*gated) co_await readiness.wait();
        co_return co_await read();
    };
    auto model = preparedPersistentAccessModel(bench, std::move(services), persistentAccessSectionService(AfterLoginWorkerSnapshot::Phase::available));
    PersistentAccessSection section(*model);
    fitPersistentAccessSection(section);
    EXPECT_FALSE(section.progress().isVisible());
    EXPECT_TRUE(section.primaryButton().isVisible());

    for (const auto& [operation, key] : {std::pair{PersistentAccessOperation::enabling, "persistent.enabling"},
                                         std::pair{PersistentAccessOperation::pausing, "worker.pausing"}}) {
        SCOPED_TRACE(key);
        // A new completion for each operation, so resuming the first cannot release the second
        // before its progress has been read.
        const runtime::Completion<> done;
        auto running = runtime::spawn(bench.executor(), model->persistentAccess().perform(
                                                            operation, [done]() -> asio::awaitable<void> {
                                                                co_await done.wait();
                                                            }));
        settlePersistentAccessSection(bench);
        EXPECT_TRUE(section.progress().isVisible());
        EXPECT_EQ(section.progress().title(), linkText(key));
        EXPECT_FALSE(section.pauseButton().isVisible());
        EXPECT_FALSE(section.primaryButton().isVisible()) << "no step while an operation runs";
        EXPECT_FALSE(section.details().refreshButton().isEnabled());
        if (operation == PersistentAccessOperation::pausing) {
            // The progress row has replaced the button since the last fit, which changes the
            // height.
            fitPersistentAccessSection(section);
            testing::saveScreenshot(section, "VantelyLinkUI/cards", "PersistentAccessSection-Pausing");
        }
        done.resume();
        settlePersistentAccessSection(bench);
        EXPECT_TRUE(running.isFinished());
        EXPECT_FALSE(section.progress().isVisible());
        EXPECT_TRUE(section.details().refreshButton().isEnabled());
    }

    *gated = true;
    // With the gate closed, this check stops before the real read. No persistent-access operation
    // is running now, so the progress row that follows can come only from the server check.
    auto checking = runtime::spawn(bench.executor(), model->checkNativeService());
    settlePersistentAccessSection(bench);
    ASSERT_TRUE(model->isCheckingNativeService());
    EXPECT_TRUE(section.progress().isVisible());
    EXPECT_EQ(section.progress().title(), linkText("native.checking"));
    // Lets the wrapper go on to the bench's reader, which ends the check and with it the progress
    // row.
    readiness.resume();
    settlePersistentAccessSection(bench);
    EXPECT_TRUE(checking.isFinished());
    EXPECT_FALSE(section.progress().isVisible());
}

TEST(PersistentAccessSectionTests, RecoveryTakesTheLoginItemsButtonFromTheDetails) {
    struct Case {
        PersistentAccessPresentation worker;
        bool recovery;
    };
    for (const auto& [worker, recovery] :
         {Case{PersistentAccessPresentation::pausePending, true}, Case{PersistentAccessPresentation::unreachable, true},
          Case{PersistentAccessPresentation::available, false}, Case{PersistentAccessPresentation::policy, false}}) {
        SCOPED_TRACE(caseName(worker));
        testing::LinkApplicationBench bench;
        auto model = bench.makePreview(SetupPreview::ready, worker);
        PersistentAccessSection section(*model);
        // Expanded so that the settings button's visibility depends on recovery alone. In a
        // collapsed group it would be hidden in every case, and the check for available and policy
        // would fail.
        section.details().group().setExpanded(true);
        fitPersistentAccessSection(section);
        EXPECT_EQ(section.recovery().isVisible(), recovery);
        // The login items button is offered in exactly one of the two places, never in both and
        // never in neither.
        EXPECT_EQ(section.details().settingsButton().isVisible(), !recovery);
        EXPECT_FALSE(section.recoverySettingsButton().isEnabled()) << "a preview has no controls";
        EXPECT_FALSE(section.details().settingsButton().isEnabled());
        EXPECT_FALSE(section.details().refreshButton().isEnabled());
        if (recovery) {
            EXPECT_EQ(section.recoverySettingsButton().text(), linkText("worker.settings"));
            testing::saveScreenshot(section, "VantelyLinkUI/cards",
                                    std::string("PersistentAccessSection-Recovery-") + std::string(caseName(worker)));
        }
    }

    // Live, the recovery button opens the login items.
    testing::LinkApplicationBench bench;
    // Starts from a running worker and takes the report away, leaving an enabled intent with no
    // worker and an unavailable error. The model presents that as unreachable, which is asserted
    // below before the section is examined.
    auto unreachable = persistentAccessSectionService(AfterLoginWorkerSnapshot::Phase::available);
    unreachable.worker = std::nullopt;
    unreachable.problem = WorkerControlError::unavailable;
    auto model = preparedPersistentAccessModel(bench, unreachable);
    ASSERT_EQ(model->persistentAccess().presentation(), PersistentAccessPresentation::unreachable);
    PersistentAccessSection section(*model);
    fitPersistentAccessSection(section);
    ASSERT_TRUE(section.recovery().isVisible());
    EXPECT_TRUE(section.recoverySettingsButton().isEnabled());
    section.recoverySettingsButton().click();
    // The calls were not cleared, so this also shows that preparing the model and building the
    // section did not open the login items themselves.
    EXPECT_EQ(bench.script->count("loginItems"), 1);
}

TEST(PersistentAccessSectionTests, BeforeTheFirstInspectionTheDetailsShowNoLoginItemAndNoReport) {
    testing::LinkApplicationBench bench;
    bench.script->service = persistentAccessSectionService(AfterLoginWorkerSnapshot::Phase::available);
    // An empty report and not an absent one. The two have to stay apart: before the inspection the
    // rows hold no snapshot at all, and afterwards they hold this empty one.
    bench.script->service.network = LinkConnectivitySnapshot{};
    // Made without the usual preparation, which would already have inspected the worker and filled
    // the details.
    auto model = bench.makeWithGroup();
    PersistentAccessSection section(*model);
    EXPECT_FALSE(section.details().group().isExpanded());
    EXPECT_EQ(section.details().group().titleButton().text(), linkText("worker.details"));
    section.details().group().setExpanded(true);
    fitPersistentAccessSection(section);
    EXPECT_FALSE(section.details().backgroundLine().isVisible()) << "nothing inspected yet";
    EXPECT_TRUE(section.details().connectivityRows().isVisible());
    EXPECT_EQ(section.details().connectivityRows().snapshot(), std::nullopt);

    bench.play([&]() -> asio::awaitable<void> { co_await model->persistentAccess().inspect(); });
    settlePersistentAccessSection(bench);
    EXPECT_TRUE(section.details().backgroundLine().isVisible());
    EXPECT_EQ(section.details().backgroundValue().text(), linkText("worker.background.enabled"));
    EXPECT_EQ(section.details().connectivityRows().snapshot(), LinkConnectivitySnapshot{});
}

/// A worker serving one listener with its relay standing by and a PCP
/// mapping for `mapping`, one guest connected directly over IPv6.
LinkConnectivitySnapshot persistentAccessSectionReport(LinkConnectivitySnapshot::Mapping mapping) {
    using Snapshot = LinkConnectivitySnapshot;
    // Decides whether the provider and the counts are filled in below; for the other mappings they
    // keep their defaults.
    const bool installed = mapping == Snapshot::Mapping::installed;
    Snapshot report;
    // A fresh identity for each report, so a snapshot left over from another case would not
    // compare equal.
    report.process = UUID::random();
    report.revision = 7;
    report.isRunning = true;
    report.relay = Snapshot::Relay::standingBy;
    report.mapping = mapping;
    if (installed) {
        report.providers = {Snapshot::Provider::pcp};
        report.mappedListeners = 2;
        // The total has to agree with its parts below: 0 over TCP, 0 over UDP4 and 1 over UDP6
        // make 1.
        report.directConnections = 1;
        report.directTCPConnections = 0;
        report.directUDP4Connections = 0;
        report.directUDP6Connections = 1;
    }
    return report;
}

/// The value the connectivity row of `name` shows in the section's details.
QString persistentAccessSectionRowValue(PersistentAccessSection& section, const char* name) {
    // Looks the row up by object name, so "relay" finds "connectivity.relay", at any depth below
    // the rows widget.
    auto* row = section.details().connectivityRows().findChild<ConnectivityStatusRow*>(
        QString("connectivity.") + name);
    // A missing row and a hidden one both give an empty string, which fails a comparison with real
    // text. Visibility is asked relative to the section, so it does not matter whether the section
    // itself is on screen.
    if (row == nullptr || !row->isVisibleTo(&section)) return {};
    return row->value().text();
}

TEST(PersistentAccessSectionTests, TheDetailsShowTheConnectivityTheWorkerReported) {
    using Mapping = LinkConnectivitySnapshot::Mapping;
    struct Case {
        const char* name;
        Mapping mapping;
        QString mappingValue;
    };
    // An installed mapping shows its provider after a middle dot, matching the one provider put in
    // the report. The other two mappings come without providers, so their text stands alone.
    const Case cases[] = {
        {"RelayStandingByMappingInstalled", Mapping::installed,
         linkText("connectivity.mapping.installed") + QString::fromUtf8(" \u00B7 ") + linkText("connectivity.provider.pcp")},
        {"MappingFailed", Mapping::unavailable, linkText("connectivity.mapping.unavailable")},
        {"LocalNetworkAccessRequired", Mapping::localNetworkAccessRequired,
         linkText("connectivity.mapping.localNetworkAccessRequired")},
    };
    for (const auto& [name, mapping, mappingValue] : cases) {
        SCOPED_TRACE(name);
        testing::LinkApplicationBench bench;
        auto service = persistentAccessSectionService(AfterLoginWorkerSnapshot::Phase::available);
        service.network = persistentAccessSectionReport(mapping);
        auto model = preparedPersistentAccessModel(bench, service);
        // Makes sure the report came through the model unchanged before the rows are blamed for a
        // difference.
        ASSERT_EQ(model->persistentAccess().network(), service.network);
        PersistentAccessSection section(*model);
        section.details().group().setExpanded(true);
        fitPersistentAccessSection(section);
        settlePersistentAccessSection(bench);
        EXPECT_EQ(section.details().connectivityRows().snapshot(), service.network);
        EXPECT_EQ(persistentAccessSectionRowValue(section, "relay"), linkText("connectivity.relay.standingBy"));
        EXPECT_EQ(persistentAccessSectionRowValue(section, "mapping"), mappingValue);
        // Between the login item and the buttons.
        const auto& details = section.details();
        // Geometry is relative to the parent, so these comparisons mean something only while the
        // three widgets share one.
        EXPECT_LT(details.backgroundLine().geometry().bottom(), details.connectivityRows().geometry().top());
        EXPECT_LT(details.connectivityRows().geometry().bottom(), details.buttons().geometry().top());
        if (mapping == Mapping::installed) {
            // The argument 1 is the directUDP6Connections count that the report sets for an
            // installed mapping.
            EXPECT_EQ(persistentAccessSectionRowValue(section, "directUDP6"),
                      linkText("connectivity.connected", {std::int64_t{1}}));
        }
        if (mapping == Mapping::localNetworkAccessRequired) {
            // The rows' settings button goes through the application model.
            auto* open = details.connectivityRows().findChild<QPushButton*>("connectivity.localNetwork.settings");
            ASSERT_NE(open, nullptr);
            // Counts from the present size instead of assuming an empty list. The assertion after
            // the click also ensures there is an element for back to return.
            const auto before = bench.desktop.openedURLs.size();
            open->click();
            ASSERT_EQ(bench.desktop.openedURLs.size(), before + 1);
            EXPECT_EQ(bench.desktop.openedURLs.back(), LinkApplicationModel::localNetworkSettingsURL);
        }
        // Fitted again because settling may have changed the details since the first fit.
        fitPersistentAccessSection(section);
        testing::saveScreenshot(section, "VantelyLinkUI/cards", std::string("PersistentAccessSection-Details-") + name);
    }
}

}  // namespace
}  // namespace vantely
