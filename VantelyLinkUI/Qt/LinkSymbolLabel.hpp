#pragma once

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <string_view>

namespace vantely {

class VantelyCardSymbolTile;
class VantelyFormText;

/// A symbol before a text, both in one colour: the headers, status lines and
/// notes of the application's cards. The text wraps and is never cut; the
/// symbol stays beside its first line. The colour is asked again whenever
/// the palette or the contrast setting changes.
class LinkSymbolLabel final : public QWidget {
public:
    LinkSymbolLabel(std::string_view text, std::string symbol, const QFont& font, std::function<QColor()> colour,
                    QWidget* parent = nullptr);

    void setText(std::string_view text);
    QString text() const;
    const std::string& symbolName() const;

    VantelyFormText& textLabel() const { return *text_; }
    VantelyCardSymbolTile& symbolTile() const { return *symbol_; }

private:
    VantelyCardSymbolTile* symbol_;
    VantelyFormText* text_;
};

}  // namespace vantely
