#pragma once

#include <QtGui/QColor>

namespace vantely {

// The colours the application's cards give meaning to, each defined once.

/// Notices that ask for attention: orange.
QColor linkAttentionColour();
/// What works: an available service, an active route, a passed test; green.
QColor linkSuccessColour();
/// Failures a card reports: red.
QColor linkFailureColour();
/// Steps that end or remove something: the destructive red.
QColor linkDestructiveColour();

}  // namespace vantely
