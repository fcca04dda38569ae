#pragma once

#include <QtWidgets/QAbstractButton>

#include <array>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Runtime/Observation.hpp"

class QActionGroup;
class QMenu;

namespace vantely {

class FittingLayout;
class VantelyFormText;

/// Where a picker reads its current choice and writes a new one.
template <class Option>
struct VantelyFormPickerSelection {
    std::function<Option()> get;
    std::function<void(const Option&)> set;

    /// Reads and writes `property`, which must outlive the picker; the picker
    /// follows the property's changes.
    static VantelyFormPickerSelection bound(runtime::Observed<Option>& property) {
        return {[&property] { return property.get(); }, [&property](const Option& value) { property.set(value); }};
    }
};

/// A settings row showing a title and the current choice, which opens a menu
/// of all choices when clicked anywhere in its band (or activated from the
/// keyboard). Choosing an item writes that option into the selection; nothing
/// else is reported.
///
/// The row is in the body font and takes all the width offered, at least
/// `minimumRowHeight` high. When title and value fit side by side, the title
/// stands at the leading edge and the value group (the value, then the
/// `chevronSymbol`) at the trailing edge, `oneLineSpacing` apart at least;
/// otherwise the value group goes under the title, both at the leading edge,
/// `twoLineSpacing` apart, and a long value wraps. The value group is drawn in
/// the secondary text style, the chevron hidden from assistive technologies.
///
/// Options are told apart by equality: each value is its own identity. The
/// menu holds one exclusive checkable item per option, in order, titled
/// verbatim; the item equal to the selection carries the check mark (none,
/// when the selection is not among the options). The selection is read anew
/// whenever the row updates: after a choice and, for a selection bound to
/// observed properties, after any change of what it reads.
///
/// For assistive technologies the row is a menu button named by its title
/// whose value is the current choice's title.
class VantelyFormPicker final : public QAbstractButton {
public:
    static constexpr int minimumRowHeight = 44;
    static constexpr int oneLineSpacing = 16;
    static constexpr int twoLineSpacing = 6;
    static constexpr int valueSpacing = 6;
    static constexpr const char* chevronSymbol = "chevron.up.chevron.down";

    /// Texts are UTF-8. A selection or option title function left empty reads
    /// as no value and empty titles.
    template <std::equality_comparable Option>
    VantelyFormPicker(std::string_view title, VantelyFormPickerSelection<Option> selection,
                      std::vector<Option> options,
                      std::type_identity_t<std::function<std::string(const Option&)>> optionTitle,
                      QWidget* parent = nullptr)
        : VantelyFormPicker(title, choicesOf(std::move(selection), std::move(options), std::move(optionTitle)),
                            parent) {}

    /// The title and the current choice's title, as shown.
    const QString& title() const { return title_; }
    const QString& valueText() const { return value_; }
    /// Whether title and value stand on one line.
    bool showsOneLine() const;
    /// The menu of choices; its items are made anew each time it opens.
    QMenu& menu() const { return *menu_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// The options seen through their positions.
    struct Choices {
        std::size_t count = 0;
        std::function<std::string(std::size_t)> optionTitle;
        std::function<bool(std::size_t)> isSelected;
        std::function<std::string()> selectionTitle;
        std::function<void(std::size_t)> choose;
    };

    template <class Option>
    static Choices choicesOf(VantelyFormPickerSelection<Option> selection, std::vector<Option> options,
                             std::function<std::string(const Option&)> optionTitle);

    VantelyFormPicker(std::string_view title, Choices choices, QWidget* parent);

    void render();
    void openMenu();

    Choices choices_;
    QString title_;
    QString value_;
    FittingLayout* fitting_ = nullptr;
    /// Per arrangement, one line then two: the value text and its group.
    std::array<VantelyFormText*, 2> valueTexts_{};
    std::array<QWidget*, 2> valueGroups_{};
    QMenu* menu_ = nullptr;
    QActionGroup* menuChoices_ = nullptr;
};

template <class Option>
VantelyFormPicker::Choices VantelyFormPicker::choicesOf(VantelyFormPickerSelection<Option> selection,
                                                        std::vector<Option> options,
                                                        std::function<std::string(const Option&)> optionTitle) {
    struct State {
        VantelyFormPickerSelection<Option> selection;
        std::vector<Option> options;
        std::function<std::string(const Option&)> optionTitle;

        std::optional<Option> current() const {
            return selection.get ? std::optional<Option>(selection.get()) : std::nullopt;
        }
        std::string titleOf(const Option& option) const { return optionTitle ? optionTitle(option) : std::string(); }
    };
    auto state = std::make_shared<const State>(State{std::move(selection), std::move(options), std::move(optionTitle)});
    Choices choices;
    choices.count = state->options.size();
    choices.optionTitle = [state](std::size_t index) { return state->titleOf(state->options.at(index)); };
    choices.isSelected = [state](std::size_t index) {
        const auto current = state->current();
        return current.has_value() && *current == state->options.at(index);
    };
    choices.selectionTitle = [state] {
        const auto current = state->current();
        return current ? state->titleOf(*current) : std::string();
    };
    choices.choose = [state](std::size_t index) {
        if (state->selection.set) {
            state->selection.set(state->options.at(index));
        }
    };
    return choices;
}

}  // namespace vantely
