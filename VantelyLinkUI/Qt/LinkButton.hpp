#pragma once

#include <QtWidgets/QPushButton>

#include <functional>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/Asio.hpp"

namespace vantely {

/// How a button of the application's cards looks: the step that moves the
/// user on is filled with the accent colour, secondary steps are bordered or
/// plain, and steps that end or remove something are red while they can be
/// taken. A disabled button of any style shows the palette's disabled look.
VANTELY_ENUM(LinkButtonStyle, borderedProminent, bordered, plain, destructive)

/// A push button of `style` that runs `action` when clicked.
QPushButton* makeLinkButton(const QString& title, LinkButtonStyle style, std::function<void()> action,
                            QWidget* parent = nullptr);
/// Restyles a button (a card switching a step's prominence).
void applyLinkButtonStyle(QPushButton& button, LinkButtonStyle style);
/// The style a button was given.
LinkButtonStyle linkButtonStyle(const QPushButton& button);

/// Starts `operation` as its own task on the main actor and returns at once,
/// as every asynchronous control does; the view neither keeps nor cancels
/// it. The operation must hold what it uses (the models outlive the views).
void startOnMainActor(std::function<runtime::asio::awaitable<void>()> operation);

}  // namespace vantely
