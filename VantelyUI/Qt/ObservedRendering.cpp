#include "VantelyUI/Qt/ObservedRendering.hpp"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>

#include <utility>

#include "Platform/Runtime/Observation.hpp"

namespace vantely {

namespace {

/// A child of the owner, so it goes with it and a pass queued for it is
/// dropped with it.
class ObservedRenderingLoop final : public QObject {
public:
    ObservedRenderingLoop(QObject& owner, std::function<void()> render) : QObject(&owner), render_(std::move(render)) {}

    void renderNow() {
        // A change ends the tracking, so later changes of the same turn find
        // nothing to notify: the one queued pass covers them all.
        tracking_ = runtime::withObservationTracking(render_, [this] {
            QMetaObject::invokeMethod(
                this, [this] { renderNow(); }, Qt::QueuedConnection);
        });
    }

private:
    std::function<void()> render_;
    runtime::ObservationTracking tracking_;
};

}  // namespace

void renderTracked(QObject& owner, std::function<void()> render) {
    (new ObservedRenderingLoop(owner, std::move(render)))->renderNow();
}

}  // namespace vantely
