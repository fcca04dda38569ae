#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtWidgets/QWidget>

#include <map>

#include "Platform/Core/UUID.hpp"

namespace vantely {

/// The bounds of a view, resolved by a reader into its own coordinates.
struct VantelyBoundsAnchor {
    QPointer<const QWidget> view;

    /// The view's own rectangle in `reader`'s coordinates (both in one
    /// window); empty once the view is gone.
    QRectF resolve(const QWidget& reader) const;
};

/// What a loading view publishes: who it is, where it lies and how round its
/// shape is.
struct VantelyLoadingFocusAnchor {
    UUID id;
    VantelyBoundsAnchor bounds;
    double cornerRadius = 0;
};

/// The loading views of one top-level window, for a container that wants to
/// find every control loading at the moment. Each window has one, made on
/// first use as its child; views publish into the registry of the window
/// they are shown in.
class LoadingFocusRegistry final : public QObject {
    Q_OBJECT

public:
    /// The registry of `widget`'s top-level window.
    static LoadingFocusRegistry& of(QWidget& widget);

    /// The published records merged in the window's tree order (depth first,
    /// children in stacking order): each view's record replaces an earlier
    /// one under the same id. Empty when nothing loads.
    std::map<UUID, VantelyLoadingFocusAnchor> value() const;

signals:
    /// The merged value may have changed.
    void changed();

private:
    friend class VantelyLoadingFocus;

    explicit LoadingFocusRegistry(QWidget& window);

    void publish(const QWidget& view, const VantelyLoadingFocusAnchor& anchor);
    void withdraw(const QWidget& view);

    QWidget& window_;
    std::map<const QWidget*, VantelyLoadingFocusAnchor> published_;
};

/// Marks a view as a loading focus: while `isLoading` and shown, it
/// publishes {its id, its bounds, `cornerRadius`} to its window's registry,
/// and withdraws in the call where loading ends or the view is hidden or
/// destroyed. The id is made once, when the view is first marked, and kept
/// for the view's life. Nothing of the view's drawing, layout or
/// accessibility changes. Owned by the view.
class VantelyLoadingFocus final : public QObject {
    Q_OBJECT

public:
    ~VantelyLoadingFocus() override;

    const UUID& id() const { return id_; }
    bool isLoading() const { return isLoading_; }
    double cornerRadius() const { return cornerRadius_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend VantelyLoadingFocus& loadingFocus(QWidget& view, bool isLoading, double cornerRadius);

    explicit VantelyLoadingFocus(QWidget& view);

    void publishCurrent();

    QWidget& view_;
    UUID id_ = UUID::random();
    bool isLoading_ = false;
    double cornerRadius_ = 0;
    QPointer<LoadingFocusRegistry> registry_;
};

/// Marks `view` as a loading focus: its mark is made on the first call and
/// updated with the flag and radius on each.
VantelyLoadingFocus& loadingFocus(QWidget& view, bool isLoading, double cornerRadius);

}  // namespace vantely
