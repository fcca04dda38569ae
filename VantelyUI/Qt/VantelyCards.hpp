#pragma once

#include <QtCore/QEasingCurve>
#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantelyUI/Qt/VantelyCardsSymbolTile.hpp"

class QLabel;
class QPainter;
class QRectF;
class QVariantAnimation;

namespace vantely {

/// What both cards are: their content in a vertical stack, 16 points between
/// children, 18 points in from every edge, on a panel as wide as the
/// container offers however narrow the content. Children span the stack's
/// width, so text set at the leading edge stays there. The card owns its
/// content from construction and never remakes it.
class VantelyCardContainer : public QWidget {
public:
    /// Points between the stacked children, and from the card's edges in.
    static constexpr int spacing = 16;
    static constexpr int padding = 18;

protected:
    /// `content` in this order; null entries are left out.
    VantelyCardContainer(const std::vector<QWidget*>& content, QWidget* parent);

    void paintEvent(QPaintEvent* event) final;
    /// Draws the panel behind the content into `frame`, the card's area.
    virtual void paintPanel(QPainter& painter, const QRectF& frame) = 0;
};

/// A card on the content surface, its corners rounded by 22 points.
class VantelyCard final : public VantelyCardContainer {
public:
    static constexpr double cornerRadius = 22;

    explicit VantelyCard(const std::vector<QWidget*>& content, QWidget* parent = nullptr);

protected:
    void paintPanel(QPainter& painter, const QRectF& frame) override;
};

/// A card on glass, its corners rounded by 24 points. The desktop has no
/// glass material, so the glass is the window colour, translucent, darkened
/// by a black tint over whatever lies behind the card; with reduced
/// transparency it is the opaque control background instead. The setting is
/// read live: a change repaints the panel and leaves the content, its focus
/// and state as they were.
class VantelyGlassCard final : public VantelyCardContainer {
public:
    static constexpr double cornerRadius = 24;
    /// The window colour's opacity in the glass, and the tint's over it.
    static constexpr float glassOpacity = 0.75f;
    static constexpr float glassTintOpacity = 0.25f;

    explicit VantelyGlassCard(const std::vector<QWidget*>& content, QWidget* parent = nullptr);

protected:
    void paintPanel(QPainter& painter, const QRectF& frame) override;
};

class VantelyCardPressEffect;

/// A button whose label is any widget, card-like: while pressed the label
/// is drawn at 97 % of its size about its centre and at 85 % opacity, both
/// easing out over 0.15 seconds as the press begins and ends (at once with
/// reduced motion). The label keeps its own layout and input; only its
/// picture changes.
class VantelyCardButton final : public QAbstractButton {
public:
    static constexpr double pressedScale = 0.97;
    static constexpr double pressedOpacity = 0.85;
    static constexpr int pressDurationMilliseconds = 150;
    /// The ease-out curve of the press, the cubic Bézier (0, 0, 0.58, 1).
    static QEasingCurve pressCurve();

    /// `text` (UTF-8) is what assistive technologies read as the button's
    /// name; `label` (owned from here on; none gives an empty one) what it shows.
    VantelyCardButton(std::string_view text, QWidget* label, QWidget* parent = nullptr);

    QWidget* label() const { return label_; }
    /// The label's scale and opacity as drawn now.
    double labelScale() const;
    double labelOpacity() const;
    /// The press animation, made at the first animated press.
    const QVariantAnimation* pressAnimation() const { return animation_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void followPress();

    QWidget* label_;
    VantelyCardPressEffect* effect_;
    QVariantAnimation* animation_ = nullptr;
};

/// A symbol on a square tile of `size` points: the symbol at 14 points,
/// medium weight, in `color`, on `color` at 10 % opacity, corners rounded by
/// `cornerRadius` points (0.3 × `size` unless given). Decorative, so
/// assistive technologies pass over it.
class VantelyIconBadge final : public VantelyCardSymbolTile {
public:
    static constexpr double symbolPointSize = 14;
    static constexpr float fillOpacity = 0.1f;
    /// The corner radius, as a share of the side, when none is given.
    static constexpr double defaultCornerRadiusShare = 0.3;

    VantelyIconBadge(std::string systemImage, QColor color, double size,
                     std::optional<double> cornerRadius = std::nullopt, QWidget* parent = nullptr);

    const QColor& color() const { return color_; }
    double badgeSize() const { return size_; }
    double cornerRadius() const { return tile()->cornerRadius; }

private:
    QColor color_;
    double size_;
};

/// A card's title row in the headline font, 8 points between its parts: the
/// symbol in the accent colour, the title in the text colour and, when asked
/// for, a chevron at the trailing edge of the width offered. Without a
/// chevron the row is only as wide as symbol and title. Assistive
/// technologies read the title alone.
class VantelyCardHeader final : public QWidget {
public:
    static constexpr int spacing = 8;
    /// The chevron's opacity of the text colour: a third level of emphasis.
    static constexpr float chevronOpacity = 0.26f;
    static constexpr const char* chevronSymbol = "chevron.forward";

    /// `title` is UTF-8, shown as passed.
    VantelyCardHeader(std::string_view title, std::string systemImage, bool showsChevron, QWidget* parent = nullptr);

    QString title() const;
    bool showsChevron() const { return chevron_ != nullptr; }
    const VantelyCardSymbolTile& symbol() const { return *symbol_; }
    const QLabel& titleLabel() const { return *title_; }
    /// The chevron, when shown.
    const VantelyCardSymbolTile* chevron() const { return chevron_; }

private:
    VantelyCardSymbolTile* symbol_;
    QLabel* title_;
    VantelyCardSymbolTile* chevron_ = nullptr;
};

/// A white title in the headline font beside its symbol on a translucent
/// white 24-point tile (corners of 6, the symbol 14 points semibold), for
/// coloured grounds in either scheme. A long title wraps onto further lines
/// within the width offered. Assistive technologies read the title alone.
class VantelyBrandHeader final : public QWidget {
public:
    static constexpr int spacing = 8;
    static constexpr double tileSide = 24;
    static constexpr double tileCornerRadius = 6;
    static constexpr float tileOpacity = 0.18f;
    static constexpr double symbolPointSize = 14;

    /// `title` is UTF-8, shown as passed.
    VantelyBrandHeader(std::string_view title, std::string systemImage, QWidget* parent = nullptr);

    QString title() const;
    const VantelyCardSymbolTile& icon() const { return *icon_; }
    const QLabel& titleLabel() const { return *title_; }

private:
    VantelyCardSymbolTile* icon_;
    QLabel* title_;
};

}  // namespace vantely
