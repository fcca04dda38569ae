/*
 * Gives the benchmark cards one way to compose text keys and one way to lay out a row.
 */
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewParts.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QWidget>


namespace vantely {

// The prefix must bring its own dot: "benchmark.loaded." and "upload" give
// "benchmark.loaded.upload".
std::string benchmarkViewKey(std::string_view prefix, std::string_view name) {
    std::string key(prefix);
    key += name;
    return key;
}

QWidget* makeBenchmarkViewRow(std::initializer_list<QWidget*> widgets) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Two widgets with a null between them end up at opposite edges, and no further stretch is
    // added after them.
    bool flexible = false;
    for (auto* widget : widgets) {
        if (widget == nullptr) {
            layout->addStretch(1);
            flexible = true;
        } else {
            layout->addWidget(widget, 0, Qt::AlignVCenter);
        }
    }
    // Without a flexible space of its own the row keeps to the leading edge.
    if (!flexible) layout->addStretch(1);
    return row;
}

}  // namespace vantely
