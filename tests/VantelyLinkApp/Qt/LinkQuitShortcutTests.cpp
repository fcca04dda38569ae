/*
 * Holds a LinkQuitShortcut with a counting callback while keys are clicked into a modal dialog's
 * field, and shows that it counts Ctrl+Q just while that dialog is open.
 */
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "VantelyLinkApp/Qt/LinkQuitShortcut.hpp"
#include "tests/support/QtTestApplication.hpp"

// Ctrl+Q from inside a modal dialog, where the main window's quit item
// cannot hear it.

namespace vantely {
namespace {

TEST(LinkQuitShortcut, CtrlQInAModalDialogAsksToQuitAndOtherKeysPass) {
    int quits = 0;
    const LinkQuitShortcut shortcut([&] { ++quits; });
    QDialog dialog;
    auto* field = new QLineEdit(&dialog);
    (new QVBoxLayout(&dialog))->addWidget(field);
    dialog.setModal(true);
    dialog.show();
    testing::processPendingEvents();
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);

    QTest::keyClick(field, Qt::Key_Q);
    // The extra Shift makes this a different combination, so neither click may count.
    QTest::keyClick(field, Qt::Key_Q, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(field->text(), QStringLiteral("q")) << "other keys reach the dialog";
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);

    // The key and the field stay the same below, so the hidden dialog is the only difference.
    dialog.hide();
    testing::processPendingEvents();
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1) << "without a modal dialog the quit item's shortcut answers";
}

}  // namespace
}  // namespace vantely
