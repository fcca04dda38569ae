#pragma once

#include <QtWidgets/QWidget>

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace vantely {

class FittingLayout;

/// Buttons side by side while the width allows, else stacked, both
/// leading-aligned. Each button exists once in each arrangement; the row
/// keeps the two copies alike, and the arrangement not shown is hidden.
class PersistentAccessButtonRow final : public QWidget {
public:
    /// `spacing` between the buttons of both arrangements; -1 for the style's.
    explicit PersistentAccessButtonRow(int spacing, QWidget* parent = nullptr);

    /// Adds a button that `make` builds, once for each arrangement; answers
    /// its index.
    std::size_t addButton(const std::function<QPushButton*()>& make);
    /// The copy in the arrangement shown (the side-by-side one before the
    /// first layout pass).
    QPushButton& button(std::size_t index) const;
    /// Applies `change` to both copies and lays the row out again.
    void update(std::size_t index, const std::function<void(QPushButton&)>& change);
    /// Whether the buttons are stacked now.
    bool isStacked() const;

private:
    FittingLayout* fitting_;
    QHBoxLayout* row_;
    QVBoxLayout* column_;
    std::vector<std::array<QPushButton*, 2>> buttons_;
};

}  // namespace vantely
