#pragma once

#include <QtCore/QMargins>
#include <QtCore/QRect>
#include <QtWidgets/QLayout>

namespace vantely {

/// Lays one item in a band centred across the owner: the band as wide as
/// the owner but at most `maximumBandWidth`, the item inside it padded 20
/// points at the sides, 12 at the top and 8 at the bottom. The owner is as
/// high as the padded item. A second item added is refused.
class VantelyPinnedFooterLayout final : public QLayout {
public:
    static constexpr QMargins bandPadding{20, 12, 20, 8};

    /// A maximum that is not a number, or below zero, gives the band no width.
    explicit VantelyPinnedFooterLayout(double maximumBandWidth, QWidget* owner = nullptr);
    ~VantelyPinnedFooterLayout() override;

    double maximumBandWidth() const { return maximumBandWidth_; }
    /// The band's width in an owner `width` points wide.
    int bandWidth(int width) const;
    /// The band as last laid out, in the owner's coordinates.
    QRect band() const { return band_; }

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

private:
    /// The owner's size around an item of `content` size.
    QSize padded(QSize content) const;

    double maximumBandWidth_;
    QLayoutItem* item_ = nullptr;
    QRect band_;
};

}  // namespace vantely
