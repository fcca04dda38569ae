#include "VantelyUI/Qt/VantelyFormText.hpp"

#include <QtGui/QFontMetrics>

namespace vantely {

VantelyFormText::VantelyFormText(std::string_view text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

QSize VantelyFormText::sizeHint() const {
    // QLabel's own hint for wrapping text guesses a pleasing shape; the ideal
    // here is the unwrapped line, as wide as it needs.
    const auto lines = fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                                                  static_cast<int>(alignment()) | Qt::TextExpandTabs, text());
    const auto margins = contentsMargins();
    const int width = lines.width() + margins.left() + margins.right() + 2 * margin();
    return {width, heightForWidth(width)};
}

}  // namespace vantely
