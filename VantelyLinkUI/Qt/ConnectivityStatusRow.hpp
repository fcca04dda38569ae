#pragma once

#include <QtWidgets/QWidget>

#include <string>
#include <string_view>

namespace vantely {

class LinkSymbolLabel;
class VantelyFormText;

/// One row of the connectivity status: a symbol and a title at the leading
/// edge, a value at the trailing edge that wraps and keeps its whole
/// height, green while the row is active and secondary otherwise. The row
/// speaks to assistive technologies as one element, title and value.
class ConnectivityStatusRow final : public QWidget {
public:
    ConnectivityStatusRow(std::string_view title, std::string symbol, QWidget* parent = nullptr);

    void setValue(const QString& value, bool isActive);
    bool isActive() const { return isActive_; }

    LinkSymbolLabel& title() const { return *title_; }
    VantelyFormText& value() const { return *value_; }

private:
    LinkSymbolLabel* title_;
    VantelyFormText* value_;
    bool isActive_ = false;
};

}  // namespace vantely
