#pragma once

#include <QtWidgets/QScrollArea>

namespace vantely {

class LinkApplicationModel;
class LinkRootBannerFrame;
class LinkRootDestinationContent;
class LinkRootHeader;
class LinkRootViewState;
class LinkSymbolLabel;

/// The detail column of the main window: a vertical scroll area on the
/// window background holding, 30 points in from every edge and at most 760
/// points wide at the top leading corner, the header, the problem banner,
/// the shown destination's cards and, while the last share's cleanup is not
/// complete, a note that it is pending or uncertain; 22 points apart. Named
/// for assistive technologies by the shown destination's title. The model
/// and the state outlive the column.
class LinkRootDetail final : public QScrollArea {
public:
    static constexpr int maximumColumnWidth = 760;
    static constexpr int padding = 30;
    static constexpr int spacing = 22;

    LinkRootDetail(LinkApplicationModel& model, LinkRootViewState& state, QWidget* parent = nullptr);

    /// The column of the header, banner, cards and note.
    QWidget& column() const { return *column_; }
    LinkRootHeader& header() const { return *header_; }
    LinkRootBannerFrame& bannerFrame() const { return *banner_; }
    LinkRootDestinationContent& content() const { return *content_; }
    LinkSymbolLabel& cleanupNotice() const { return *cleanup_; }

private:
    void render();

    LinkApplicationModel& model_;
    LinkRootViewState& state_;
    QWidget* column_;
    LinkRootHeader* header_;
    LinkRootBannerFrame* banner_;
    LinkRootDestinationContent* content_;
    LinkSymbolLabel* cleanup_;
};

}  // namespace vantely
