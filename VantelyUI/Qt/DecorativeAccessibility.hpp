#pragma once

class QWidget;

namespace vantely {

/// Hides `widget` from assistive technologies: its accessible interface has
/// no role and reports itself invisible, so screen readers pass over a
/// picture that only decorates. Call before the widget is first shown (an
/// interface, once made, is kept); on the main thread.
void hideFromAccessibility(QWidget& widget);

}  // namespace vantely
