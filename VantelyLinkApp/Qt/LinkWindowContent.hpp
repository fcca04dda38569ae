#pragma once

class QWidget;

namespace vantely {

class LinkApplicationModel;
struct LinkWindowOptions;

/// What the main window shows: the root view over the central model, or in
/// the pairing previews the pairing sheet's content over its own fixtures.
QWidget* makeLinkWindowContent(const LinkWindowOptions& options, LinkApplicationModel& model);

}  // namespace vantely
