#pragma once

#include <QtWidgets/QLayout>

#include <span>

namespace vantely {

/// Shows one of several arrangements of the same content: the first, in the
/// order they were added, whose ideal width fits the width offered, or the
/// last when none does. Only widths are compared; the chosen arrangement then
/// gets the whole rectangle, and the others are hidden.
///
/// Arrangements are widgets (`addWidget`) or layouts (`addArrangement`, which
/// puts the layout in a widget of its own). Hidden arrangements are measured
/// afresh at each layout pass; a change inside a hidden arrangement alone
/// starts none (Qt passes nothing up from hidden widgets), so whoever makes
/// one calls `invalidate()`.
///
/// The layout's ideal size is that of the first arrangement; its height for a
/// width is that of the arrangement it would show at that width.
class FittingLayout final : public QLayout {
public:
    explicit FittingLayout(QWidget* parent = nullptr);
    ~FittingLayout() override;
    FittingLayout(const FittingLayout&) = delete;
    FittingLayout& operator=(const FittingLayout&) = delete;

    /// Adds `layout` (which must have no parent yet) as the next arrangement.
    void addArrangement(QLayout* layout);

    /// The index of the arrangement shown, -1 with none.
    int currentIndex() const { return current_; }
    /// The arrangement shown, or null.
    QWidget* currentArrangement() const;

    /// The index of the first ideal width at most `offeredWidth`, else the
    /// last index; -1 for no arrangements.
    static int fittingIndex(std::span<const int> idealWidths, int offeredWidth);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    /// The arrangement chosen for a width of the whole layout, margins included.
    int indexForWidth(int width) const;
    void showOnly(int index);

    QList<QLayoutItem*> items_;
    int current_ = -1;
    bool invalidatingHidden_ = false;
};

}  // namespace vantely
