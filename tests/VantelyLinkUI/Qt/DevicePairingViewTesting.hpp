#pragma once

// What the pairing sheet's tests share: the payloads of the preview phases,
// a main window on the application bench, and reading a shown page's texts
// by their controls' names.

#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <chrono>
#include <memory>
#include <optional>

#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/Qt/DevicePairingSheetContent.hpp"
#include "VantelyLinkUI/Qt/DevicePairingView.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely::testing {

using DevicePairingTestPhase = DevicePairingPhase;

/// An invitation of "Tolvane's Mac" that runs out in ten minutes.
inline PairingPreview devicePairingTestInvitation() {
    return {.id = UUID::random(),
            .hostName = "Tolvane\u2019s Mac",
            .expiresAt =
                std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::seconds(600),
            .kind = PairingPreview::Kind::enrollment};
}

/// "Tolvane's iPad" showing the code "482 317".
inline PendingPairingDevice devicePairingTestClaimant() {
    return {.device = {.id = UUID::random(),
                       .name = "Tolvane\u2019s iPad",
                       .kind = PairingDevice::Kind::iPad,
                       .publicKey = {}},
            .confirmationCode = "482 317"};
}

/// A live pairing model without a coordinator over the bench's desktop.
inline std::shared_ptr<DevicePairingModel> devicePairingTestLiveModel(LinkApplicationBench& bench) {
    return DevicePairingModel::create(nullptr, bench.desktop.platform(bench.clock.clock()), bench.clock.clock());
}

/// The text a shown page's control of `name` says: a label's, a button's or
/// a progress row's title; none when the page has no visible one.
inline std::optional<QString> devicePairingShownText(const QWidget& page, const QString& name) {
    for (const auto* widget : page.findChildren<QWidget*>(name)) {
        if (!widget->isVisibleTo(&page)) continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
        if (const auto* row = dynamic_cast<const LinkProgressRow*>(widget)) return row->title();
    }
    return std::nullopt;
}

/// A main window on the bench, over which the tests open the sheet.
class DevicePairingViewBench : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(900, 700);
        window.show();
    }

    /// The sheet over `model`, shown once it opened itself.
    std::unique_ptr<DevicePairingView> present(DevicePairingModel& model, LinkApplicationModel* application = nullptr) {
        model.setPresented(true);
        auto view = std::make_unique<DevicePairingView>(model, application, &window);
        EXPECT_TRUE(processEventsUntil([&] { return view->isVisible(); }));
        return view;
    }

    /// Runs the bench's main loop and Qt's until `done()` holds.
    bool settleUntil(const std::function<bool()>& done) {
        return processEventsUntil([&] {
            bench.settle();
            return done();
        });
    }

    LinkApplicationBench bench;
    QWidget window;
};

}  // namespace vantely::testing
