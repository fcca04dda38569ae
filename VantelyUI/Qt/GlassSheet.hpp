#pragma once

class QWidget;

namespace vantely {

/// Marks `widget` as a glass (translucent) sheet: it and everything inside it
/// read `usesGlassSheet` as true. There is no way back to false.
void glassSheet(QWidget& widget);

/// Whether `widget` or one of its ancestors was marked by `glassSheet`.
bool usesGlassSheet(const QWidget& widget);

}  // namespace vantely
