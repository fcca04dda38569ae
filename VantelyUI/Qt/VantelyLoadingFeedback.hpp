#pragma once

#include <QtWidgets/QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace vantely {

/// The ring that spins in a loading button: a 20-point circle trimmed to its
/// first 72 %, stroked 2.5 points wide with round caps in the current tint
/// (the palette's highlight colour, Qt's accent role, which the widget
/// inherits from its parents as it would a tint). At rotation 0 the arc
/// starts at twelve o'clock and runs clockwise, its gap just before twelve.
///
/// Each time it comes on screen, and whenever reduce motion changes, the ring
/// jumps back to rotation 0; then, unless reduce motion is on, it turns
/// clockwise once every 0.9 seconds at constant speed. It takes no clicks and
/// is hidden from assistive technologies.
class VantelyButtonLoadingIndicator final : public QWidget {
public:
    /// The ring's frame and stroke, in points, and the share of the circle drawn.
    static constexpr double frameSide = 20;
    static constexpr double lineWidth = 2.5;
    static constexpr double trimmedTo = 0.72;
    /// The widget's side: the frame and the half line the stroke reaches
    /// beyond it on each side, rounded up to an even side so the centre sits
    /// on a pixel corner.
    static constexpr int widgetSide = 24;
    /// One turn, in milliseconds.
    static constexpr int spinDuration = 900;

    explicit VantelyButtonLoadingIndicator(QWidget* parent = nullptr);

    /// The turn in degrees, 0 at the start angle.
    double rotation() const { return rotation_; }
    /// The running spin, or nothing while the ring stands still.
    const QVariantAnimation* spin() const { return spin_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void restartSpin();
    void stopSpin();
    void setRotation(double degrees);

    double rotation_ = 0;
    QVariantAnimation* spin_ = nullptr;
};

/// A button label that can turn loading: while loading, `content` is drawn
/// fully transparent but keeps its place, size and accessibility, and a fresh
/// `VantelyButtonLoadingIndicator` stands centred over it; the ring comes and
/// goes in the same call that changes the flag. The ring is not part of the
/// layout, so the label's size is the content's, loading or not.
class VantelyLoadingButtonLabel final : public QWidget {
public:
    /// Takes `content` as its child (an empty widget when null).
    VantelyLoadingButtonLabel(QWidget* content, bool isLoading, QWidget* parent = nullptr);

    bool isLoading() const { return indicator_ != nullptr; }
    void setLoading(bool isLoading);

    QWidget& content() const { return *content_; }
    /// The content's opacity: 0 while loading, else 1.
    double contentOpacity() const;
    /// The ring, present only while loading.
    VantelyButtonLoadingIndicator* indicator() const { return indicator_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeIndicator();

    QWidget* content_;
    QGraphicsOpacityEffect* contentOpacity_;
    VantelyButtonLoadingIndicator* indicator_ = nullptr;
};

/// Wraps `content` in a loading label (see `VantelyLoadingButtonLabel`).
VantelyLoadingButtonLabel* loadingLabel(QWidget* content, bool isLoading, QWidget* parent = nullptr);

/// Whether `widget` answers input. Not answering: pointer events pass through
/// it to whatever lies behind, key presses other than focus moves and
/// shortcuts are dropped, and a button refuses activation by assistive
/// technologies. The widget keeps its enabled look. From the first call on,
/// a button's accessibility is this library's own, a leaf named by the
/// button's accessible name or else its text.
void allowsHitTesting(QWidget& widget, bool allowed);

/// The interaction rule of a loading control: disabled when neither loading
/// nor enabled; while loading, enabled in look but answering no input
/// (`allowsHitTesting` off).
void loadingInteraction(QWidget& widget, bool isLoading, bool isEnabled);

}  // namespace vantely
