/*
 * Follows loading views into and out of the LoadingFocusRegistry of their window. A view enters
 * when its button starts loading or when loadingFocus marks it, and its anchor is stored under an
 * id with bounds and a corner radius. Stopping, hiding or destroying the view takes the entry out
 * again. The checks read the registry straight after each change without running events, so these
 * updates have to happen synchronously.
 */
#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <limits>
#include <memory>

#include "VantelyUI/Qt/VantelyControls.hpp"
#include "VantelyUI/Qt/VantelyLoadingSpotlight.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// A shown window with two primary buttons and a plain view, none loading.
struct LoadingSpotlightScreen {
    // The layout gives the three widgets to the window, which frees them. A test may still delete
    // one early, because a destroyed child leaves its parent by itself.
    LoadingSpotlightScreen() {
        auto* layout = new QVBoxLayout(&window);
        first = new VantelyPrimaryButton("Connect", std::nullopt, std::nullopt, false, false, {});
        second = new VantelyPrimaryButton("Share", std::nullopt, std::nullopt, true, false, {});
        plain = new QWidget;
        plain->setFixedSize(50, 20);
        layout->addWidget(first);
        layout->addWidget(second);
        layout->addWidget(plain);
        window.resize(300, 200);
        window.show();
        testing::processPendingEvents();
    }

    // Returns a copy of the map, so a result held across a state change is out of date and has to
    // be read again.
    std::map<UUID, VantelyLoadingFocusAnchor> published() { return LoadingFocusRegistry::of(window).value(); }

    QWidget window;
    VantelyPrimaryButton* first;
    VantelyPrimaryButton* second;
    QWidget* plain;
};

TEST(VantelyLoadingSpotlight, AScreenWithNothingLoadingPublishesNothing) {
    LoadingSpotlightScreen screen;
    EXPECT_TRUE(screen.published().empty());
}

TEST(VantelyLoadingSpotlight, TwoLoadingButtonsGiveTwoEntriesAndOneStoppingDropsOut) {
    LoadingSpotlightScreen screen;
    screen.first->setLoading(true);
    screen.second->setLoading(true);
    auto published = screen.published();
    ASSERT_EQ(published.size(), 2u);
    const auto ids = [&] {
        std::vector<UUID> found;
        for (const auto& [id, anchor] : published) found.push_back(id);
        return found;
    }();
    EXPECT_NE(ids[0], ids[1]);
    for (auto* button : {screen.first, screen.second}) {
        // A button carries its mark as a child object, and the mark's id is the key in the
        // registry.
        const auto id = button->findChild<VantelyLoadingFocus*>()->id();
        ASSERT_TRUE(published.contains(id));
        EXPECT_EQ(published.at(id).id, id);
        // Buttons publish the largest finite double as their radius, whereas a view marked
        // directly publishes the number it was given.
        EXPECT_EQ(published.at(id).cornerRadius, std::numeric_limits<double>::max());
        // The button is a direct child of the window, so its geometry is already in window
        // coordinates.
        EXPECT_EQ(published.at(id).bounds.resolve(screen.window), QRectF(button->geometry()));
    }

    const auto firstId = screen.first->findChild<VantelyLoadingFocus*>()->id();
    screen.first->setLoading(false);
    published = screen.published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_FALSE(published.contains(firstId));

    // Loading again must bring back the same id, because the id belongs to the mark and not to one
    // loading phase.
    screen.first->setLoading(true);
    published = screen.published();
    EXPECT_EQ(published.size(), 2u);
    EXPECT_TRUE(published.contains(firstId));
}

TEST(VantelyLoadingSpotlight, BoundsResolveIntoTheReadersCoordinates) {
    LoadingSpotlightScreen screen;
    auto* reader = new QWidget(&screen.window);
    reader->setGeometry(10, 15, 100, 100);
    loadingFocus(*screen.plain, true, 6);
    const auto published = screen.published();
    ASSERT_EQ(published.size(), 1u);
    const auto& anchor = published.begin()->second;
    EXPECT_EQ(anchor.cornerRadius, 6);
    // The reader's origin lies at (10, 15) in the window, so a view at x 20 there is at x 10 for
    // the reader.
    EXPECT_EQ(anchor.bounds.resolve(*reader), QRectF(screen.plain->geometry().translated(-10, -15)));
}

TEST(VantelyLoadingSpotlight, AnEntryLeavesWhenItsViewIsHiddenOrDestroyed) {
    LoadingSpotlightScreen screen;
    // Attached before the first mark, so that mark is counted too.
    QSignalSpy changes(&LoadingFocusRegistry::of(screen.window), &LoadingFocusRegistry::changed);
    const auto id = loadingFocus(*screen.plain, true, 4).id();
    EXPECT_EQ(changes.count(), 1);
    // Marking again with equal values must neither announce a change nor add a second entry.
    loadingFocus(*screen.plain, true, 4);
    EXPECT_EQ(changes.count(), 1);

    screen.plain->hide();
    EXPECT_TRUE(screen.published().empty());
    screen.plain->show();
    ASSERT_EQ(screen.published().size(), 1u);
    EXPECT_TRUE(screen.published().contains(id));
    // Hiding an ancestor hides the view too.
    screen.window.hide();
    EXPECT_TRUE(screen.published().empty());
    screen.window.show();
    EXPECT_EQ(screen.published().size(), 1u);

    // The pointer dangles from here on, and the registry must have dropped its entry by the time
    // the destructor returns.
    delete screen.plain;
    EXPECT_TRUE(screen.published().empty());
    // One signal each for the mark, hide, show, window hide, window show and delete makes 6. The
    // repeated mark adds none.
    EXPECT_EQ(changes.count(), 6);
}

TEST(VantelyLoadingSpotlight, AViewLoadingBeforeItIsShownPublishesWhenShown) {
    QWidget window;
    auto* view = new QWidget(&window);
    const auto id = loadingFocus(*view, true, 0).id();
    // The view is marked but not yet visible, and visibility is required for an entry.
    EXPECT_TRUE(LoadingFocusRegistry::of(window).value().empty());
    window.show();
    EXPECT_TRUE(LoadingFocusRegistry::of(window).value().contains(id));
}

TEST(VantelyLoadingSpotlight, EachWindowHasItsOwnRegistry) {
    LoadingSpotlightScreen one;
    LoadingSpotlightScreen two;
    one.first->setLoading(true);
    EXPECT_EQ(one.published().size(), 1u);
    EXPECT_TRUE(two.published().empty());
    // Looking up from a child leads to the same registry object as looking up from its window.
    EXPECT_EQ(&LoadingFocusRegistry::of(*one.plain), &LoadingFocusRegistry::of(one.window));
}

TEST(VantelyLoadingSpotlight, TheMarkChangesNothingOfTheView) {
    LoadingSpotlightScreen screen;
    const auto geometry = screen.plain->geometry();
    const auto picture = screen.plain->grab().toImage();
    loadingFocus(*screen.plain, true, 3);
    testing::processPendingEvents();
    EXPECT_EQ(screen.plain->geometry(), geometry);
    EXPECT_EQ(screen.plain->grab().toImage(), picture);
    // The mark must not be a child widget, as one could take up space, paint or catch the pointer.
    EXPECT_TRUE(screen.plain->findChildren<QWidget*>().isEmpty());
}

}  // namespace
}  // namespace vantely
