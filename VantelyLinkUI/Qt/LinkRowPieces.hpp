#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantely {

class VantelyFormText;

// The pieces the application's cards are made of.

/// A text that wraps and is never cut, in `font` and `colour()`, asked
/// again whenever the palette or the contrast setting changes.
VantelyFormText* makeLinkText(const QString& text, const QFont& font, std::function<QColor()> colour);
/// The text of `key` in `font` and the secondary style, named by its key
/// for tests and assistive technologies: the cards' explanations and notes.
VantelyFormText* makeLinkSecondaryText(std::string_view key, const QFont& font);

/// `symbol` as a control's icon, `pointSize` points high, in `colour` (the
/// label colour when none), sharp on screens of either density.
QIcon linkSymbolIcon(std::string symbol, double pointSize, std::optional<QColor> colour = std::nullopt);

/// A spinner followed by its title, centred on each other: work under way
/// that the user waits for. Named by its title's key.
class LinkProgressRow final : public QWidget {
public:
    explicit LinkProgressRow(std::string_view titleKey, QWidget* parent = nullptr);

    void setTitleKey(std::string_view titleKey);
    QString title() const;
    VantelyFormText& titleText() const { return *title_; }

private:
    VantelyFormText* title_;
};

}  // namespace vantely
