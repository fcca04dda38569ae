/*
 * Makes and restyles push buttons, and starts the asynchronous work their clicks lead to. A style
 * is applied as a style sheet and also recorded on the button as a dynamic property, so it can be
 * read back later without a subclass. Clicks run a plain callback, which can hand a coroutine to
 * startOnMainActor and return at once.
 */
#include "VantelyLinkUI/Qt/LinkButton.hpp"

#include <QtCore/QVariant>

#include <utility>

#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

constexpr const char* linkButtonStyleProperty = "linkButtonStyle";

QString linkButtonStyleSheet(LinkButtonStyle style) {
    switch (style) {
    case LinkButtonStyle::borderedProminent: {
        // The accent is written into the sheet as a fixed colour name, so a later change of accent
        // shows only once the style is applied again.
        const auto accent = VantelyTheme::accent();
        return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                              " padding: 4px 12px; }"
                              " QPushButton:pressed { background: %2; }"
                              " QPushButton:disabled { background: %3; }")
            .arg(accent.name(), accent.darker(120).name(), accent.lighter(150).name());
    }
    // An empty sheet returns the button to native drawing and clears what an earlier style set.
    case LinkButtonStyle::bordered: return {};
    case LinkButtonStyle::plain: return QStringLiteral("QPushButton { border: none; padding: 2px; }");
    case LinkButtonStyle::destructive:
        // Red only while it can be pressed: disabled, it looks like every
        // other disabled button, in the palette's disabled text.
        return QStringLiteral("QPushButton:enabled { color: %1; }").arg(linkDestructiveColour().name());
    }
    return {};
}

}  // namespace

QPushButton* makeLinkButton(const QString& title, LinkButtonStyle style, std::function<void()> action,
                            QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    applyLinkButtonStyle(*button, style);
    // With the button as context, the connection and the stored action go when the button does.
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

// Sets the property, flatness and sheet together on every call, so nothing of the previous style
// is left behind.
void applyLinkButtonStyle(QPushButton& button, LinkButtonStyle style) {
    button.setProperty(linkButtonStyleProperty, static_cast<int>(style));
    button.setFlat(style == LinkButtonStyle::plain);
    button.setStyleSheet(linkButtonStyleSheet(style));
}

LinkButtonStyle linkButtonStyle(const QPushButton& button) {
    // A button that was never styled has no such property and reads as 0.
    return static_cast<LinkButtonStyle>(button.property(linkButtonStyleProperty).toInt());
}

void startOnMainActor(std::function<runtime::asio::awaitable<void>()> operation) {
    // The operation is moved into the closure because the parameter ends when this function
    // returns, possibly before the task has run.
    runtime::spawn(runtime::MainActor::executor(),
                   [operation = std::move(operation)]() -> runtime::asio::awaitable<void> { co_await operation(); });
}

}  // namespace vantely
