#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"

class QPushButton;
class QVBoxLayout;

namespace vantely {

class ConnectivityStatusRow;

/// How a host listener of this computer can be reached, for one optional
/// connectivity snapshot: the rows of the direct, relay and mapping routes
/// and of local and other connections while they count any, then the notes
/// the snapshot calls for, 10 points apart, in the callout font. The
/// Local Network note carries a button that runs `openSettings`.
///
/// Every row, note and the button is named by its text key (a row by
/// "connectivity." and its name). They are made the first time a snapshot
/// needs them and then kept, shown or hidden, as snapshots change.
class ConnectivityStatusRows final : public QWidget {
public:
    static constexpr int spacing = 10;

    explicit ConnectivityStatusRows(std::function<void()> openSettings, QWidget* parent = nullptr);

    const std::optional<LinkConnectivitySnapshot>& snapshot() const { return snapshot_; }
    void setSnapshot(std::optional<LinkConnectivitySnapshot> snapshot);

private:
    ConnectivityStatusRow& row(std::string_view name, std::string_view symbol);
    QWidget& note(std::string_view key, std::optional<std::string_view> symbol);
    QPushButton& settingsButton(std::string_view key);
    void render();

    std::function<void()> openSettings_;
    std::optional<LinkConnectivitySnapshot> snapshot_;
    QVBoxLayout* stack_;
    std::map<std::string, ConnectivityStatusRow*, std::less<>> rows_;
    std::map<std::string, QWidget*, std::less<>> notes_;
    QPushButton* settingsButton_ = nullptr;
    /// The widgets the column shows, in order.
    std::vector<QWidget*> shown_;
};

}  // namespace vantely
