#pragma once

#include <QtWidgets/QWidget>

#include <optional>

#include "VantelyLinkUI/LinkProblemText.hpp"

class QPushButton;

namespace vantely {

class LinkApplicationModel;
class VantelyCardSymbolTile;
class VantelyFormText;

/// The row that tells of the link's current problem: an orange warning
/// symbol, the problem's words wrapping over as many lines as they need, and
/// at the trailing edge an icon-only dismiss button that asks the model to
/// forget the problem. It follows the model's problem; the window shows it,
/// in its orange frame, only while there is one, and the row keeps the last
/// words meanwhile. The row never edits the model: the problem goes when the
/// next snapshot without one arrives, and in a preview (no controller)
/// dismissing leaves it. The model outlives the view.
class LinkProblemBanner final : public QWidget {
public:
    explicit LinkProblemBanner(LinkApplicationModel& model, QWidget* parent = nullptr);

    /// The problem worded; none before the model reported one.
    const std::optional<LinkProblem>& problem() const { return problem_; }
    VantelyCardSymbolTile& symbol() const { return *symbol_; }
    VantelyFormText& text() const { return *text_; }
    QPushButton& dismissButton() const { return *dismiss_; }

private:
    void refresh();

    LinkApplicationModel& model_;
    std::optional<LinkProblem> problem_;
    VantelyCardSymbolTile* symbol_;
    VantelyFormText* text_;
    QPushButton* dismiss_;
};

}  // namespace vantely
