#pragma once

#include <QtCore/QString>
#include <QtGui/QFont>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

class QWidget;

namespace vantely {

// The pieces the benchmark screen's cards share.

/// The key of a text composed at drawing time: `prefix` followed by a case or
/// stage name.
std::string benchmarkViewKey(std::string_view prefix, std::string_view name);

/// A row of `widgets`, left to right, packed to the leading edge; a null
/// entry stands for the flexible space between its neighbours.
QWidget* makeBenchmarkViewRow(std::initializer_list<QWidget*> widgets);

}  // namespace vantely
