#pragma once

#include <QtWidgets/QWidget>

namespace vantely {

class NetworkBenchmarkModel;
class NetworkBenchmarkViewHostingCard;
class NetworkBenchmarkViewResultsCard;
class NetworkBenchmarkViewRunCard;

/// The network benchmark screen: the hosting card, the running card and,
/// while there are results, the results card, stacked from the top. It shows
/// the model's state and calls its operations, holding no state of its own;
/// the model outlives the view.
class NetworkBenchmarkView final : public QWidget {
public:
    /// Between the cards.
    static constexpr int cardSpacing = 22;

    explicit NetworkBenchmarkView(NetworkBenchmarkModel& model, QWidget* parent = nullptr);

    NetworkBenchmarkViewHostingCard& hostingCard() const { return *hosting_; }
    NetworkBenchmarkViewRunCard& runCard() const { return *run_; }
    NetworkBenchmarkViewResultsCard& resultsCard() const { return *results_; }

private:
    NetworkBenchmarkViewHostingCard* hosting_;
    NetworkBenchmarkViewRunCard* run_;
    NetworkBenchmarkViewResultsCard* results_;
};

}  // namespace vantely
