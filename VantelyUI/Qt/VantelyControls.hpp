#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "VantelyUI/VantelyArtwork.hpp"

class QGraphicsOpacityEffect;
class QLabel;

namespace vantely {

class VantelyLoadingButtonLabel;

/// The library's call to action: an accent-filled capsule (lighter under the
/// pointer, darker while pressed, at 40 % opacity when disabled) holding a
/// picture and the title in the palette's highlighted-text colour, in the
/// subheadline style at semibold weight, at the large control size.
///
/// The picture is the artwork's badge at 18 points when an artwork is given,
/// else the named symbol when one is, else none. With `fillsWidth` the
/// capsule spans the width its layout offers, the label centred in it;
/// without, it hugs its label.
///
/// While loading, the label turns invisible (the button keeps its size) under
/// a white spinning ring, the button answers no input (clicks fall through to
/// what lies behind it), and it publishes its bounds as a loading focus with a
/// capsule's radius. `action` runs once per activation (pointer, keyboard,
/// assistive technologies, `click()`), never while loading.
class VantelyPrimaryButton final : public QAbstractButton {
public:
    /// Layout, in points.
    static constexpr double artworkSize = 18;
    static constexpr int pictureSpacing = 8;
    static constexpr int horizontalPadding = 16;
    static constexpr int verticalPadding = 8;
    static constexpr double disabledOpacity = 0.4;
    /// The radius published as the loading focus: the largest finite double,
    /// which rounds a rectangle into a capsule.
    static constexpr double loadingFocusCornerRadius = std::numeric_limits<double>::max();

    VantelyPrimaryButton(QString title, std::optional<std::string> systemImage, std::optional<VantelyArtwork> artwork,
                         bool fillsWidth, bool isLoading, std::function<void()> action, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    bool fillsWidth() const { return fillsWidth_; }
    bool isLoading() const { return isLoading_; }
    /// Shows or leaves the loading state, at once (the ring spins by itself).
    void setLoading(bool isLoading);

    /// The loading label around the picture and title.
    VantelyLoadingButtonLabel& label() const { return *label_; }
    /// The artwork badge or symbol before the title; null for the title alone.
    QWidget* picture() const { return picture_; }
    QLabel& titleLabel() const { return *titleLabel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString title_;
    bool fillsWidth_;
    bool isLoading_ = false;
    std::function<void()> action_;
    QWidget* picture_ = nullptr;
    QLabel* titleLabel_;
    VantelyLoadingButtonLabel* label_;
    QGraphicsOpacityEffect* disabledLook_;
};

/// The placeholder where a list or screen has nothing to show, centred in
/// its space: a large picture, the title, the description in the secondary
/// text colour and, below, the action controls, tinted with the accent (the
/// palette's highlight, link and button-text colours). Texts are shown as
/// passed; the picture is hidden from assistive technologies.
class VantelyEmptyState final : public QWidget {
public:
    /// The symbol's height, in points.
    static constexpr double symbolSize = 40;

    /// With the bundle symbol `systemImage`. `actions` (taken as a child) may
    /// be null: then there is no action area.
    VantelyEmptyState(const QString& title, const std::string& systemImage, const QString& description,
                      QWidget* actions = nullptr, QWidget* parent = nullptr);
    /// With a ready picture, shown at its own size.
    VantelyEmptyState(const QString& title, const QImage& icon, const QString& description,
                      QWidget* actions = nullptr, QWidget* parent = nullptr);

    QWidget& icon() const { return *icon_; }
    QLabel& titleLabel() const { return *titleLabel_; }
    QLabel& descriptionLabel() const { return *descriptionLabel_; }
    QWidget* actions() const { return actions_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    VantelyEmptyState(QWidget* icon, const QString& title, const QString& description, QWidget* actions,
                      QWidget* parent);

    void applySecondaryColour();

    QWidget* icon_;
    QLabel* titleLabel_ = nullptr;
    /// Null until made, so palette changes during construction wait for it.
    QLabel* descriptionLabel_ = nullptr;
    QWidget* actions_;
};

}  // namespace vantely
