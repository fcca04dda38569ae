/*
 * Builds the three benchmark cards over one model and stacks them in a column; the cards share
 * that model and are not connected to each other here.
 */
#include "VantelyLinkUI/Qt/NetworkBenchmarkView.hpp"

#include <QtWidgets/QVBoxLayout>

#include "VantelyLinkUI/Qt/NetworkBenchmarkViewHostingCard.hpp"
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewResultsCard.hpp"
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewRunCard.hpp"

namespace vantely {

// The cards are created without a parent, and adding them to the layout makes this view their
// owner.
NetworkBenchmarkView::NetworkBenchmarkView(NetworkBenchmarkModel& model, QWidget* parent)
    : QWidget(parent),
      hosting_(new NetworkBenchmarkViewHostingCard(model)),
      run_(new NetworkBenchmarkViewRunCard(model)),
      results_(new NetworkBenchmarkViewResultsCard(model)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(cardSpacing);
    stack->addWidget(hosting_);
    stack->addWidget(run_);
    stack->addWidget(results_);
    // A taller screen leaves its space below the cards.
    stack->addStretch(1);
}

}  // namespace vantely
