#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QPushButton;

namespace vantely {

class LinkSymbolLabel;
class VantelyCardSymbolTile;
class VantelyFormText;

// What surrounds the pairing sheet's phase pages: the header, the icon and
// the footer.

/// The sheet's title in the headline style, and at the trailing end the
/// close button, an "xmark" without text in the plain style.
class DevicePairingSheetHeader final : public QWidget {
public:
    explicit DevicePairingSheetHeader(std::function<void()> close);

    void setTitleKey(std::string_view key);
    QLabel& title() const { return *title_; }
    QPushButton& closeButton() const { return *close_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    /// The close symbol in the label colour of the current scheme.
    void drawCloseIcon();

    QLabel* title_;
    QPushButton* close_;
};

/// The phase's symbol at 34 points, medium weight, in the accent colour, on
/// the accent at 8 % in a 64-point tile with continuous corners of radius
/// 26. Decorative: assistive technologies skip it.
class DevicePairingSheetIcon final : public QWidget {
public:
    static constexpr double side = 64;
    static constexpr double symbolSize = 34;
    static constexpr double cornerRadius = 26;
    static constexpr double fillOpacity = 0.08;

    DevicePairingSheetIcon();

    /// Shows `symbol`, one of the sheet's symbols (any other shows none).
    void setSymbol(std::string_view symbol);
    /// The symbol shown; empty when none.
    std::string symbolName() const;
    const VantelyCardSymbolTile* shownTile() const;

private:
    std::vector<VantelyCardSymbolTile*> tiles_;
};

/// Who can reach this computer, and in a preview the notice that nothing
/// here reaches a service; small and secondary, 6 points apart.
class DevicePairingSheetFooter final : public QWidget {
public:
    DevicePairingSheetFooter();

    void setPreview(bool isPreview);
    LinkSymbolLabel& privacy() const { return *privacy_; }
    VantelyFormText& previewNotice() const { return *previewNotice_; }

private:
    LinkSymbolLabel* privacy_;
    VantelyFormText* previewNotice_;
};

}  // namespace vantely
