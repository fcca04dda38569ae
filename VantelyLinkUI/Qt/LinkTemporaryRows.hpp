#pragma once

#include <QtWidgets/QWidget>

#include <chrono>
#include <string_view>

namespace vantely {

class LinkDateText;
class VantelyFormText;

/// When an invitation or a session runs out: the text of a key, then the
/// remaining time in words, kept current as time passes; all secondary.
/// Named by the key.
class LinkTemporaryExpiryLine final : public QWidget {
public:
    explicit LinkTemporaryExpiryLine(std::string_view titleKey, QWidget* parent = nullptr);

    void setDate(std::chrono::system_clock::time_point date);

    VantelyFormText& title() const { return *title_; }
    LinkDateText& date() const { return *date_; }

private:
    VantelyFormText* title_;
    LinkDateText* date_;
};

}  // namespace vantely
