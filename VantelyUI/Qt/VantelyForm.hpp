#pragma once

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "VantelyUI/Qt/VantelyFormLook.hpp"

namespace vantely {

/// Rows handed over to a container, in order.
using VantelyFormRows = std::vector<std::unique_ptr<QWidget>>;
/// Makes a container's rows; an empty builder makes none.
using VantelyFormRowsBuilder = std::function<VantelyFormRows()>;
/// Makes one view; an empty builder, or one answering null, makes no view.
using VantelyFormViewBuilder = std::function<std::unique_ptr<QWidget>()>;

/// The builder of a section's header.
struct VantelySectionHeader {
    VantelyFormViewBuilder build;
};

/// The builder of a section's footer.
struct VantelySectionFooter {
    VantelyFormViewBuilder build;
};

class VantelySectionGroup;

/// A section of a form or list: its rows in a rounded group on the control
/// background, separated by lines, with an optional header above and an
/// optional footer below. The header is set in the subheadline style at
/// semibold weight in the primary style, the footer in the caption style in
/// the secondary text style; a view inside either that sets its own font or
/// colour keeps it. Without a header or footer there is no band for it, and
/// a section without rows shows no empty group. Sections never collapse.
///
/// Each builder is called once, in the order of the constructor's
/// parameters, while the section is made.
class VantelySection final : public QWidget {
public:
    VantelySection(const VantelyFormRowsBuilder& content, const VantelySectionHeader& header,
                   const VantelySectionFooter& footer, QWidget* parent = nullptr);
    VantelySection(const VantelyFormRowsBuilder& content, const VantelySectionHeader& header,
                   QWidget* parent = nullptr);
    VantelySection(const VantelyFormRowsBuilder& content, const VantelySectionFooter& footer,
                   QWidget* parent = nullptr);
    explicit VantelySection(const VantelyFormRowsBuilder& content, QWidget* parent = nullptr);
    /// The header is `title` (UTF-8) shown verbatim.
    VantelySection(std::string_view title, const VantelyFormRowsBuilder& content, QWidget* parent = nullptr);

    /// The rows, in order.
    const std::vector<QWidget*>& content() const { return content_; }
    /// The header and footer views, null when there are none.
    QWidget* header() const { return header_; }
    QWidget* footer() const { return footer_; }
    /// The rounded group holding the rows.
    QWidget& group() const;

    /// The measures the section is drawn with: the grouped look until the
    /// form or list that takes it sets its own.
    void setLook(const VantelyFormLook& look);

private:
    struct Parts {
        VantelyFormRows content;
        std::unique_ptr<QWidget> header;
        std::unique_ptr<QWidget> footer;
    };
    VantelySection(Parts parts, QWidget* parent);

    std::vector<QWidget*> content_;
    QWidget* header_ = nullptr;
    QWidget* footer_ = nullptr;
    QWidget* headerBand_ = nullptr;
    QWidget* footerBand_ = nullptr;
    VantelySectionGroup* group_ = nullptr;
};

/// What forms and lists share: a scrolling column of sections on the surface
/// background, in one look. Rows given outside a section are gathered, each
/// run of them, into a section without header or footer.
class VantelyFormContainer : public QScrollArea {
public:
    /// The sections, in order.
    const std::vector<VantelySection*>& sections() const { return sections_; }
    /// The look the sections are drawn in.
    const VantelyFormLook& look() const { return look_; }

protected:
    VantelyFormContainer(const VantelyFormRowsBuilder& content, const VantelyFormLook& look, QWidget* parent);

private:
    VantelyFormLook look_;
    std::vector<VantelySection*> sections_;
};

/// A form of settings in the grouped look.
class VantelyForm final : public VantelyFormContainer {
public:
    explicit VantelyForm(const VantelyFormRowsBuilder& content, QWidget* parent = nullptr);
};

/// A list in the inset look. Rows are never selected: a click on one changes
/// nothing but what the row itself does with it.
class VantelyList final : public VantelyFormContainer {
public:
    explicit VantelyList(const VantelyFormRowsBuilder& content, QWidget* parent = nullptr);
};

}  // namespace vantely
