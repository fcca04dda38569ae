#pragma once

#include <QtWidgets/QWidget>

class QPushButton;

namespace vantely {

class LinkCard;
class LinkSymbolLabel;
class NetworkBenchmarkModel;
class VantelyFormText;

/// The benchmark screen's running card: a note, the paste button with the
/// loaded mark, the run controls (every path, or one from a menu) once a
/// link is loaded, the progress row while a run goes on and the error line.
/// Pasting and the run controls are disabled while a run goes on, so a
/// second run cannot start from here; pasting also in preview. The model
/// outlives the card.
class NetworkBenchmarkViewRunCard final : public QWidget {
public:
    explicit NetworkBenchmarkViewRunCard(NetworkBenchmarkModel& model, QWidget* parent = nullptr);

    LinkCard& card() const { return *card_; }

private:
    QWidget* makeRunControls();
    QWidget* makeProgressRow();
    void render();

    NetworkBenchmarkModel& model_;
    QPushButton* paste_;
    LinkSymbolLabel* loaded_;
    QWidget* runControls_;
    QWidget* progress_;
    VantelyFormText* currentPath_;
    VantelyFormText* stage_;
    VantelyFormText* error_;
    LinkCard* card_;
};

}  // namespace vantely
