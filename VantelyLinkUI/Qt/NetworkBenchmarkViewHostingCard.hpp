#pragma once

#include <QtWidgets/QWidget>

class QPushButton;

namespace vantely {

class LinkCard;
class LinkDateText;
class LinkSymbolLabel;
class NetworkBenchmarkModel;

/// The benchmark screen's hosting card: a note, then the create button when
/// idle (disabled in preview), the progress row with its cancel button while
/// a host opens, or, while hosting, the path under test, the countdown to the
/// link's expiry and the copy and stop buttons. The model outlives the card.
class NetworkBenchmarkViewHostingCard final : public QWidget {
public:
    explicit NetworkBenchmarkViewHostingCard(NetworkBenchmarkModel& model, QWidget* parent = nullptr);

    LinkCard& card() const { return *card_; }

private:
    void render();

    NetworkBenchmarkModel& model_;
    QWidget* hosting_;
    LinkSymbolLabel* path_;
    QWidget* expiry_;
    LinkDateText* countdown_;
    QPushButton* copy_;
    QWidget* idle_;
    QPushButton* create_;
    QWidget* preparing_;
    LinkCard* card_;
};

}  // namespace vantely
