/*
 * Builds scrolling forms and lists out of sections of rows. Builders return owned views; a section
 * releases them into its group and its header and footer bands, whose Qt parents own them from
 * then on, while plain pointers are kept for later use. A container sorts its views into sections,
 * wraps loose ones, applies one look to them all and stacks them on a canvas that paints the
 * surface. The look carries the spacing, so layouts are adjusted through setLook rather than where
 * they are created.
 */
#include "VantelyUI/Qt/VantelyForm.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

#include <utility>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelySurfaceBackground.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {

/// The rounded group of a section's rows, with a line between each two rows
/// shown, drawn in the middle of the gap between them.
class VantelySectionGroup final : public QWidget {
public:
    static constexpr int separatorThickness = 1;

    // Adding a row to the layout makes the group its parent. The group also keeps plain pointers
    // for painting the separators, so a row must not be deleted while the group can still paint.
    explicit VantelySectionGroup(const std::vector<QWidget*>& rows) : rows_(rows) {
        auto* layout = new QVBoxLayout(this);
        for (auto* row : rows_) {
            layout->addWidget(row);
        }
    }

    void setLook(const VantelyFormLook& look) {
        cornerRadius_ = look.groupCornerRadius;
        separatorInset_ = look.rowHorizontalPadding;
        const int horizontal = look.rowHorizontalPadding;
        const int vertical = look.rowVerticalPadding;
        layout()->setContentsMargins(horizontal, vertical, horizontal, vertical);
        // The gap holds the padding below one row, the line, and the padding above the next: with
        // a vertical padding of 8 it is 8 + 1 + 8 = 17.
        layout()->setSpacing(2 * vertical + separatorThickness);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(continuousRoundedRect(QRectF(rect()), cornerRadius_), VantelyTheme::controlBackground());
        const QWidget* above = nullptr;
        for (const auto* row : rows_) {
            // Hidden rows are passed over without becoming the row above, so two shown rows with a
            // hidden one between them get one line, and none is drawn before the first or after
            // the last.
            if (!row->isVisibleTo(this)) {
                continue;
            }
            if (above != nullptr) {
                // A row ending at 28 and the next starting at 45 give a middle of 36.5, so the
                // line covers 36 to 37 and fills whole units instead of being smoothed over two.
                const double middle = (above->y() + above->height() + row->y()) / 2.0;
                painter.fillRect(QRectF(separatorInset_, middle - separatorThickness / 2.0,
                                        width() - 2.0 * separatorInset_, separatorThickness),
                                 VantelyTheme::separator());
            }
            above = row;
        }
    }

private:
    std::vector<QWidget*> rows_;
    double cornerRadius_ = 0;
    int separatorInset_ = 0;
};

namespace {

// An unset builder counts as one that returns no rows.
VantelyFormRows formRowsBuilt(const VantelyFormRowsBuilder& builder) {
    return builder ? builder() : VantelyFormRows{};
}

std::unique_ptr<QWidget> formViewBuilt(const VantelyFormViewBuilder& builder) {
    return builder ? builder() : nullptr;
}

// A band around a header or footer view: its insets, font and foreground
// reach every view inside that sets none of its own.
QWidget* formSectionBand(QWidget& view, const QFont& font, std::function<QColor()> foreground) {
    auto* band = new QWidget;
    auto* layout = new QVBoxLayout(band);
    layout->addWidget(&view);
    band->setFont(font);
    followForegroundStyle(*band, std::move(foreground));
    return band;
}

// The surface behind a container's sections.
class FormContainerCanvas final : public QWidget {
public:
    FormContainerCanvas() {
        // Passing this as the context ends the connection when the canvas is destroyed, so the
        // shared environment never calls a dead widget.
        connect(&InterfaceEnvironment::shared(), &InterfaceEnvironment::reduceTransparencyChanged, this,
                [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintSurfaceBackground(painter, QRectF(rect()), *this, InterfaceEnvironment::shared());
    }
};

}  // namespace

VantelySection::VantelySection(const VantelyFormRowsBuilder& content, const VantelySectionHeader& header,
                               const VantelySectionFooter& footer, QWidget* parent)
    // Braces: the builders run in the order written.
    : VantelySection(Parts{formRowsBuilt(content), formViewBuilt(header.build), formViewBuilt(footer.build)},
                     parent) {}

VantelySection::VantelySection(const VantelyFormRowsBuilder& content, const VantelySectionHeader& header,
                               QWidget* parent)
    : VantelySection(Parts{formRowsBuilt(content), formViewBuilt(header.build), nullptr}, parent) {}

VantelySection::VantelySection(const VantelyFormRowsBuilder& content, const VantelySectionFooter& footer,
                               QWidget* parent)
    : VantelySection(Parts{formRowsBuilt(content), nullptr, formViewBuilt(footer.build)}, parent) {}

VantelySection::VantelySection(const VantelyFormRowsBuilder& content, QWidget* parent)
    : VantelySection(Parts{formRowsBuilt(content), nullptr, nullptr}, parent) {}

VantelySection::VantelySection(std::string_view title, const VantelyFormRowsBuilder& content, QWidget* parent)
    : VantelySection(Parts{formRowsBuilt(content), std::make_unique<VantelyFormText>(title), nullptr}, parent) {}

// All public constructors end here with their views already built. Null rows are dropped, so
// content_ holds only real widgets and the group can use them unchecked. Between release and the
// layout call that adopts it, a view has no owner, so the steps in between should stay few.
VantelySection::VantelySection(Parts parts, QWidget* parent) : QWidget(parent) {
    for (auto& row : parts.content) {
        if (row) {
            content_.push_back(row.release());
        }
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // No spacing here: the gaps beside the group come from the bands' own margins, so a section
    // without a header or footer has no stray space.
    layout->setSpacing(0);
    if (parts.header) {
        header_ = parts.header.release();
        headerBand_ = formSectionBand(*header_, textStyleFont(VantelyTextStyle::subheadline, QFont::DemiBold),
                                      primaryForegroundStyle);
        layout->addWidget(headerBand_);
    }
    group_ = new VantelySectionGroup(content_);
    group_->setVisible(!content_.empty());
    layout->addWidget(group_);
    if (parts.footer) {
        footer_ = parts.footer.release();
        footerBand_ = formSectionBand(*footer_, VantelyTypography::caption(), secondaryForegroundStyle);
        layout->addWidget(footerBand_);
    }
    // Gives a section used on its own the grouped look; a container replaces it with its own
    // afterwards. It must follow the creation of the group and bands, which it adjusts.
    setLook(vantelyGroupedFormLook);
}

QWidget& VantelySection::group() const { return *group_; }

// Can be called repeatedly, as each value is set rather than added. The header's spacing lies
// below it and the footer's above it, so both face the group.
void VantelySection::setLook(const VantelyFormLook& look) {
    group_->setLook(look);
    if (headerBand_ != nullptr) {
        headerBand_->layout()->setContentsMargins(look.bandInset, 0, look.bandInset, look.bandSpacing);
    }
    if (footerBand_ != nullptr) {
        footerBand_->layout()->setContentsMargins(look.bandInset, look.bandSpacing, look.bandInset, 0);
    }
}

VantelyFormContainer::VantelyFormContainer(const VantelyFormRowsBuilder& content, const VantelyFormLook& look,
                                           QWidget* parent)
    : QScrollArea(parent), look_(look) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The canvas draws the surface, so a glass sheet shows through the viewport.
    viewport()->setAutoFillBackground(false);
    auto* canvas = new FormContainerCanvas;
    auto* layout = new QVBoxLayout(canvas);
    layout->setContentsMargins(look.containerMargin, look.containerMargin, look.containerMargin,
                               look.containerMargin);
    layout->setSpacing(look.sectionSpacing);
    VantelyFormRows loose;
    // Wraps the loose views collected so far in one section, or does nothing if there are none.
    // Two rows, a section and another row thus become three sections: one with the two rows, the
    // given one, and one with the last row. The section runs its builder inside its constructor,
    // so capturing the local list by reference is enough, and clear leaves the moved-from list
    // ready for the next run.
    const auto gatherLoose = [&] {
        if (!loose.empty()) {
            sections_.push_back(new VantelySection([&loose] { return std::move(loose); }));
            loose.clear();
        }
    };
    for (auto& view : formRowsBuilt(content)) {
        if (!view) {
            continue;
        }
        if (dynamic_cast<VantelySection*>(view.get()) != nullptr) {
            // The loose views before this section must be wrapped first, or they would end up
            // below it.
            gatherLoose();
            sections_.push_back(static_cast<VantelySection*>(view.release()));
        } else {
            loose.push_back(std::move(view));
        }
    }
    // Wraps the loose views after the last section, which no later section would trigger.
    gatherLoose();
    for (auto* section : sections_) {
        // Also replaces the default look that each section, given or wrapped, set for itself when
        // it was built.
        section->setLook(look);
        layout->addWidget(section);
    }
    // Takes up the spare height, so short content stays at the top instead of being spread over
    // the viewport.
    layout->addStretch();
    // The scroll area becomes the canvas's owner, and through it the owner of the sections. Qt
    // expects the widget's layout to be in place before this call.
    setWidget(canvas);
}

// The form and the list differ only in the look they pass on; gathering and layout are the
// container's.
VantelyForm::VantelyForm(const VantelyFormRowsBuilder& content, QWidget* parent)
    : VantelyFormContainer(content, vantelyGroupedFormLook, parent) {}

VantelyList::VantelyList(const VantelyFormRowsBuilder& content, QWidget* parent)
    : VantelyFormContainer(content, vantelyInsetListLook, parent) {}

}  // namespace vantely
