#pragma once

#include <QtWidgets/QWidget>

#include <string>

class QListWidget;

namespace vantely {

class LinkApplicationModel;
class LinkRootViewState;
class VantelyCardSymbolTile;
class VantelyFormText;

/// The line at the sidebar's foot: the symbol and title of this computer's
/// combined setup status in the caption style and the secondary colour,
/// wrapping, 16 points in from every edge. It follows the model.
class LinkRootStatusFooter final : public QWidget {
public:
    static constexpr int padding = 16;

    explicit LinkRootStatusFooter(LinkApplicationModel& model, QWidget* parent = nullptr);

    QString text() const;
    const std::string& symbolName() const;
    VantelyFormText& textLabel() const { return *text_; }

private:
    void render();
    void showSymbol(const std::string& name);

    LinkApplicationModel& model_;
    VantelyCardSymbolTile* symbol_ = nullptr;
    VantelyFormText* text_;
};

/// The sidebar of the main window: the list of the three destinations, each
/// with its symbol and title, bound both ways to the root view's
/// destination (a cleared selection leaves none), above the status footer.
/// Between 190 and 250 points wide, 215 when it may choose. The model and
/// the state outlive the sidebar.
class LinkRootSidebar final : public QWidget {
public:
    static constexpr int minimumColumnWidth = 190;
    static constexpr int idealColumnWidth = 215;
    static constexpr int maximumColumnWidth = 250;
    /// The item data of a row: its destination (as its case's index) and
    /// the name of its symbol.
    static constexpr int destinationRole = Qt::UserRole;
    static constexpr int symbolRole = Qt::UserRole + 1;

    LinkRootSidebar(LinkApplicationModel& model, LinkRootViewState& state, QWidget* parent = nullptr);

    QListWidget& list() const { return *list_; }
    LinkRootStatusFooter& statusFooter() const { return *footer_; }

    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    /// Draws the rows' symbols for the current palette.
    void showIcons();
    void showSelection();
    void storeSelection();

    LinkRootViewState& state_;
    QListWidget* list_;
    LinkRootStatusFooter* footer_;
};

}  // namespace vantely
