#pragma once

#include <functional>

class QObject;

namespace vantely {

/// Keeps a view in step with the observed model state it shows: runs
/// `render` at once, recording the observed properties it reads, and after
/// any of them changes runs it again in a later turn of the event loop,
/// once however many changes that turn brought, for as long as `owner`
/// lives.
///
/// `render` updates the view's existing child widgets in place and never
/// rebuilds them, so focus, disclosure state and scroll positions survive a
/// pass. Used on the main thread, where the models it reads change.
void renderTracked(QObject& owner, std::function<void()> render);

}  // namespace vantely
