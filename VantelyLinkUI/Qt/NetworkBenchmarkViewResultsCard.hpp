#pragma once

#include <QtWidgets/QWidget>

#include <vector>

class QVBoxLayout;

namespace vantely {

class LinkCard;
class NetworkBenchmarkModel;
class NetworkBenchmarkViewResultRow;
class VantelyFormText;

/// The benchmark screen's results card: the note on units, one row per
/// result, oldest first, the export button and, after a failed export, its
/// failure line. It hides itself while there are no results. The model
/// outlives the card.
class NetworkBenchmarkViewResultsCard final : public QWidget {
public:
    explicit NetworkBenchmarkViewResultsCard(NetworkBenchmarkModel& model, QWidget* parent = nullptr);

    LinkCard& card() const { return *card_; }
    /// The rows, one per result in the model's order.
    const std::vector<NetworkBenchmarkViewResultRow*>& rows() const { return rows_; }

private:
    void render();

    NetworkBenchmarkModel& model_;
    QVBoxLayout* rowStack_;
    std::vector<NetworkBenchmarkViewResultRow*> rows_;
    VantelyFormText* exportFailed_;
    LinkCard* card_;
};

}  // namespace vantely
