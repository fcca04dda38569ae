#pragma once

#include <QtWidgets/QWidget>

#include <string>
#include <string_view>
#include <vector>

namespace vantely {

class LinkSymbolLabel;

/// The panel every section of the main window sits in: a header of the
/// section's symbol and title in the accent colour, then the section's rows,
/// 14 points apart, 22 points in from every edge, on the control background
/// in a continuous rounded rectangle of radius 24 with a hairline border
/// inside its edge. The title is already worded; the card looks nothing up
/// and holds no state. It spans the width it is offered.
class LinkCard final : public QWidget {
public:
    static constexpr int spacing = 14;
    static constexpr int padding = 22;
    static constexpr double cornerRadius = 24;
    /// The border's opacity over the separator colour.
    static constexpr double borderOpacity = 0.25;

    /// `content` in this order; null entries are left out.
    LinkCard(std::string_view title, std::string symbol, const std::vector<QWidget*>& content,
             QWidget* parent = nullptr);

    LinkSymbolLabel& header() const { return *header_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LinkSymbolLabel* header_;
};

}  // namespace vantely
