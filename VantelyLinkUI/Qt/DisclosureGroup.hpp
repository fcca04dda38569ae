#pragma once

#include <QtWidgets/QWidget>

class QToolButton;

namespace vantely {

/// A titled group whose content the user opens and closes by its title,
/// starting closed. The content keeps its state while hidden.
class DisclosureGroup final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ isExpanded WRITE setExpanded NOTIFY expandedChanged)

public:
    /// Takes `content` as a child.
    DisclosureGroup(const QString& title, QWidget* content, QWidget* parent = nullptr);

    bool isExpanded() const;
    void setExpanded(bool expanded);

    /// The title control, which opens and closes the group.
    QToolButton& titleButton() const { return *titleButton_; }
    QWidget& content() const { return *content_; }

signals:
    void expandedChanged(bool expanded);

private:
    QToolButton* titleButton_;
    QWidget* content_;
};

}  // namespace vantely
