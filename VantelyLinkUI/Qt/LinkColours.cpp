/*
 * Fixed status and warning colours, which stay the same whatever the palette or colour scheme.
 */
#include "VantelyLinkUI/Qt/LinkColours.hpp"

namespace vantely {

QColor linkAttentionColour() { return {255, 149, 0}; }
QColor linkSuccessColour() { return {52, 199, 89}; }
QColor linkFailureColour() { return QColor(Qt::red); }
QColor linkDestructiveColour() { return {0xd7, 0x00, 0x15}; }

}  // namespace vantely
