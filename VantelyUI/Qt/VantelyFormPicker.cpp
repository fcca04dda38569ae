/*
 * Builds a row that shows a title and the current choice, and opens a menu to change it. The row
 * is laid out twice, on one line and on two, and the fitting layout holds both; render() writes
 * the value into both, so either can be shown at any time. A click, from the pointer, the keyboard
 * or an assistive technology, leads to openMenu(), which makes the items anew from choices_.
 * Picking an item writes through choices_ and then calls render(), which reads the selection back.
 */
#include "VantelyUI/Qt/VantelyFormPicker.hpp"

#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtGui/QPainter>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMenu>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/FittingLayout.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

constexpr double formPickerFocusRingWidth = 2;
constexpr double formPickerFocusRingRadius = 6;

// The chevron after the value, in the caption size at semibold weight and in
// the colour of the text around it.
class FormPickerChevron final : public QWidget {
public:
    FormPickerChevron() {
        hideFromAccessibility(*this);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return symbol().deviceIndependentSize().toSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& image = symbol();
        if (image.isNull()) {
            return;
        }
        QPainter painter(this);
        QRectF placed(QPointF(), image.deviceIndependentSize());
        placed.moveCenter(QRectF(rect()).center());
        painter.drawImage(placed.topLeft(), image);
    }

private:
    // Renders the symbol on first use and again when the text colour or the pixel ratio differs
    // from the last rendering. Both sizeHint() and paintEvent() come through here, so the cache
    // fields are mutable.
    const QImage& symbol() const {
        const auto colour = palette().color(QPalette::WindowText);
        const qreal ratio = devicePixelRatioF();
        if (!rendered_ || colour != colour_ || ratio != ratio_) {
            image_ = SymbolImage(VantelyFormPicker::chevronSymbol, textStylePointSize(VantelyTextStyle::caption),
                                 SymbolWeight::semibold, colour)
                         .render(ratio);
            colour_ = colour;
            ratio_ = ratio;
            rendered_ = true;
        }
        return image_;
    }

    mutable QImage image_;
    mutable QColor colour_;
    mutable qreal ratio_ = 0;
    mutable bool rendered_ = false;
};

// The value and its chevron, in the secondary style, kept to the leading edge
// of whatever width they get.
struct FormPickerValueGroup {
    QWidget* group;
    // Also a child of `group`; handed out so that render() can set it.
    VantelyFormText* text;
};

FormPickerValueGroup formPickerValueGroup() {
    auto* group = new QWidget;
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(VantelyFormPicker::valueSpacing);
    auto* text = new VantelyFormText("");
    layout->addWidget(text, 0, Qt::AlignVCenter);
    layout->addWidget(new FormPickerChevron, 0, Qt::AlignVCenter);
    // Takes up spare width after the chevron, so a group wider than its contents keeps them at the
    // leading edge.
    layout->addStretch();
    followForegroundStyle(*group, secondaryForegroundStyle);
    return {group, text};
}

VantelyFormText* formPickerTitle(std::string_view title) {
    auto* text = new VantelyFormText(title);
    followForegroundStyle(*text, primaryForegroundStyle);
    return text;
}

QWidget* formPickerArrangement(QBoxLayout* layout) {
    auto* arrangement = new QWidget;
    // The widgets were added while the layout had no parent; installing it here makes them
    // children of the arrangement.
    arrangement->setLayout(layout);
    layout->setContentsMargins(0, 0, 0, 0);
    // Clicks anywhere fall through to the row.
    arrangement->setAttribute(Qt::WA_TransparentForMouseEvents);
    return arrangement;
}

class FormPickerAccessible final : public QAccessibleWidget {
public:
    explicit FormPickerAccessible(VantelyFormPicker* picker) : QAccessibleWidget(picker, QAccessible::ButtonMenu) {}

    QString text(QAccessible::Text kind) const override {
        const auto& picker = static_cast<const VantelyFormPicker&>(*widget());
        switch (kind) {
        case QAccessible::Name: return picker.title();
        case QAccessible::Value: return picker.valueText();
        default: return QAccessibleWidget::text(kind);
        }
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) {
            // Goes through click(), so the menu opens by the same clicked connection as for a
            // pointer.
            static_cast<VantelyFormPicker*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

// Qt offers objects of other classes here too; null leaves them to other factories.
QAccessibleInterface* formPickerAccessibilityFactory(const QString&, QObject* object) {
    auto* picker = dynamic_cast<VantelyFormPicker*>(object);
    return picker != nullptr ? new FormPickerAccessible(picker) : nullptr;
}

}  // namespace

VantelyFormPicker::VantelyFormPicker(std::string_view title, Choices choices, QWidget* parent)
    : QAbstractButton(parent),
      choices_(std::move(choices)),
      title_(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()))) {
    // A function-local static, so the factory is installed once however many pickers are made. The
    // comma expression gives the flag its value.
    static const bool accessibilityInstalled =
        (QAccessible::installFactory(formPickerAccessibilityFactory), true);
    static_cast<void>(accessibilityInstalled);

    setFont(textStyleFont(VantelyTextStyle::body));
    // Tab reaches the row but a click does not focus it, so clicking alone brings up no focus
    // ring.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumHeight(minimumRowHeight);

    auto* oneLine = new QHBoxLayout;
    oneLine->setSpacing(oneLineSpacing);
    auto* oneLineTitle = formPickerTitle(title);
    // Title and value at their ideal sizes: this line never wraps or cuts them.
    oneLineTitle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    oneLine->addWidget(oneLineTitle, 0, Qt::AlignVCenter);
    oneLine->addStretch();
    const auto oneLineValue = formPickerValueGroup();
    oneLineValue.group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    oneLine->addWidget(oneLineValue.group, 0, Qt::AlignVCenter);

    auto* twoLines = new QVBoxLayout;
    twoLines->setSpacing(twoLineSpacing);
    twoLines->addStretch();
    twoLines->addWidget(formPickerTitle(title));
    const auto twoLineValue = formPickerValueGroup();
    twoLines->addWidget(twoLineValue.group);
    twoLines->addStretch();

    fitting_ = new FittingLayout(this);
    // The order matters: index 0 must be the one-line arrangement, because showsOneLine() tests
    // for it, and valueTexts_ and valueGroups_ are filled in the same order.
    fitting_->addWidget(formPickerArrangement(oneLine));
    fitting_->addWidget(formPickerArrangement(twoLines));
    valueTexts_ = {oneLineValue.text, twoLineValue.text};
    valueGroups_ = {oneLineValue.group, twoLineValue.group};

    menu_ = new QMenu(this);
    menu_->setTitle(title_);
    connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
    // Comes after valueTexts_ is filled, since render() writes through those pointers.
    renderTracked(*this, [this] { render(); });
}

bool VantelyFormPicker::showsOneLine() const { return fitting_->currentIndex() == 0; }

void VantelyFormPicker::paintEvent(QPaintEvent*) {
    // The row itself is plain; only keyboard focus is drawn.
    if (!hasFocus()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path. With a width of 2 the path moves in by 1, so the stroke covers
    // the outer 2 units of the row and is not clipped at the edge.
    const double inset = formPickerFocusRingWidth / 2;
    painter.setPen(QPen(VantelyTheme::accent(), formPickerFocusRingWidth));
    painter.drawPath(
        continuousRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), formPickerFocusRingRadius));
}

void VantelyFormPicker::render() {
    const auto title = choices_.selectionTitle();
    const auto value = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    // An unchanged title neither touches the labels nor announces anything. An empty title on the
    // first run stops here too, which is fine because the labels start out empty.
    if (value == value_) {
        return;
    }
    value_ = value;
    for (auto* text : valueTexts_) {
        text->setText(value_);
    }
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value_);
        QAccessible::updateAccessibility(&event);
    }
}

void VantelyFormPicker::openMenu() {
    // The group owns the previous items, so deleting it destroys them, and a destroyed action
    // leaves the menu by itself. On the first opening the pointer is null and nothing happens.
    delete menuChoices_;
    menuChoices_ = new QActionGroup(menu_);
    menuChoices_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (std::size_t index = 0; index < choices_.count; ++index) {
        const auto title = choices_.optionTitle(index);
        // Doubled ampersands: an option's title is never a mnemonic.
        auto* action = new QAction(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()))
                                       .replace(QLatin1Char('&'), QLatin1String("&&")),
                                   menuChoices_);
        action->setCheckable(true);
        // If the options hold equal values, more than one matches the selection; the exclusive
        // group then leaves the check mark on the last of them.
        action->setChecked(choices_.isSelected(index));
        // The index stays valid because the options are fixed when the picker is made. Picking the
        // item already checked still triggers, so the selection is written again. Calling render()
        // here updates the row even when the selection is not bound to an observed property.
        connect(action, &QAction::triggered, this, [this, index] {
            choices_.choose(index);
            render();
        });
        menu_->addAction(action);
    }
    // Anchors the menu to the value group of the arrangement now shown, with its top left corner
    // at the group's bottom left. popup() returns at once; the choice arrives later through
    // triggered.
    const auto* anchor = valueGroups_.at(showsOneLine() ? 0 : 1);
    menu_->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

}  // namespace vantely
