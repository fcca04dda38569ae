#pragma once

#include <QtWidgets/QWidget>

#include <memory>

#include "VantelyUI/Qt/RemoteDesktopSurface.hpp"

class QShowEvent;

namespace vantely {

/// Shows a surface: its platform view (the cursor host, made by the surface,
/// never by the view) fills the view and fits the remote picture inside
/// itself. The surface's `id` is the identity of what is shown: handed
/// another surface, the view gives back the old host and embeds the new one;
/// handed the same surface again, it keeps its host as it is.
///
/// A widget has one parent, so a surface shown by several views is drawn by
/// one of them at a time: the one most recently handed it or shown; the
/// others stay empty until they are handed it again or shown again. A view
/// gives the host back only while it holds it, and always before it is
/// destroyed, so the surface outlives every embedding. Main thread only.
class RemoteDesktopView : public QWidget {
public:
    explicit RemoteDesktopView(std::shared_ptr<RemoteDesktopSurface> surface, QWidget* parent = nullptr);
    ~RemoteDesktopView() override;
    RemoteDesktopView(const RemoteDesktopView&) = delete;
    RemoteDesktopView& operator=(const RemoteDesktopView&) = delete;

    const std::shared_ptr<RemoteDesktopSurface>& surface() const { return surface_; }
    /// Shows `surface` instead (nothing for null); the same surface again
    /// changes nothing.
    void setSurface(std::shared_ptr<RemoteDesktopSurface> surface);

    /// Whether the surface's host is embedded here now.
    bool holdsHost() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void embedHost();
    void releaseHost();

    std::shared_ptr<RemoteDesktopSurface> surface_;
};

}  // namespace vantely
