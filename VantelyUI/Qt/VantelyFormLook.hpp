#pragma once

namespace vantely {

/// The measures of a settings-like container, in points: the one place the
/// grouped look of forms and the inset look of lists are defined. Sections
/// show their rows on the control background in a rounded group, separated
/// by lines; a header above the group and a footer below it.
struct VantelyFormLook {
    /// Between the container's edges and its sections.
    int containerMargin = 0;
    /// Between consecutive sections.
    int sectionSpacing = 0;
    /// The corner radius of a section's group.
    double groupCornerRadius = 0;
    /// Between the group's sides and its rows.
    int rowHorizontalPadding = 0;
    /// Above and below each row inside the group.
    int rowVerticalPadding = 0;
    /// Between the header or footer text and the group's sides.
    int bandInset = 0;
    /// Between the header and the group, and between the group and the footer.
    int bandSpacing = 0;
};

/// The grouped look of forms.
inline constexpr VantelyFormLook vantelyGroupedFormLook{
    .containerMargin = 20,
    .sectionSpacing = 20,
    .groupCornerRadius = 10,
    .rowHorizontalPadding = 12,
    .rowVerticalPadding = 6,
    .bandInset = 12,
    .bandSpacing = 6,
};

/// The inset look of lists: tighter than forms.
inline constexpr VantelyFormLook vantelyInsetListLook{
    .containerMargin = 10,
    .sectionSpacing = 12,
    .groupCornerRadius = 8,
    .rowHorizontalPadding = 10,
    .rowVerticalPadding = 5,
    .bandInset = 10,
    .bandSpacing = 4,
};

}  // namespace vantely
