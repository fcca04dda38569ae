#include "VantelyClient/RemotePointerMapping.hpp"

#include "VantelyClient/RemoteDisplayTransform.hpp"

namespace vantely {

std::optional<RemotePointerPosition> RemotePointerMapping::position(double pointX, double pointY, double viewWidth,
                                                                    double viewHeight,
                                                                    const RemoteDisplayDescriptor& display) {
    if (!display.isPointerMappingAvailable()) return std::nullopt;
    // The transform refuses a view size that is not finite or not above 0,
    // and maps a point that is not finite to nothing.
    const auto transform = RemoteDisplayTransform::create(display.visibleRegion(), viewWidth, viewHeight);
    if (!transform) return std::nullopt;
    return transform->pixel(pointX, pointY);
}

}  // namespace vantely
