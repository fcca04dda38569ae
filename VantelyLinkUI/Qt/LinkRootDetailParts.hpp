#pragma once

#include <QtWidgets/QWidget>

namespace vantely {

class LinkApplicationModel;
class LinkProblemBanner;
class LinkRootViewState;
class LinkSymbolLabel;
class VantelyFormText;

/// The title block of the detail column: the shown destination's title in
/// the large title style, bold; under it, in a preview, the note that
/// nothing reaches a service; and while the stored transport test policy
/// restricts the direct routes, the orange notice that says so. 8 points
/// apart, 4 more below. The model and the state outlive the header.
class LinkRootHeader final : public QWidget {
public:
    static constexpr int spacing = 8;
    static constexpr int bottomPadding = 4;

    LinkRootHeader(LinkApplicationModel& model, LinkRootViewState& state, QWidget* parent = nullptr);

    VantelyFormText& title() const { return *title_; }
    LinkSymbolLabel& previewNotice() const { return *preview_; }
    LinkSymbolLabel& transportTestsNotice() const { return *transportTests_; }

private:
    void render();

    LinkApplicationModel& model_;
    LinkRootViewState& state_;
    VantelyFormText* title_;
    LinkSymbolLabel* preview_;
    LinkSymbolLabel* transportTests_;
};

/// The problem banner's row in its frame: 16 points in from every edge on
/// the attention colour at 8 % opacity, in a continuous rounded rectangle of
/// radius 16. Shown only while the model's snapshot has a problem, as one
/// element to assistive technologies. The model outlives the frame.
class LinkRootBannerFrame final : public QWidget {
public:
    static constexpr int padding = 16;
    static constexpr int spacing = 12;
    static constexpr double cornerRadius = 16;
    static constexpr double fillOpacity = 0.08;

    explicit LinkRootBannerFrame(LinkApplicationModel& model, QWidget* parent = nullptr);

    LinkProblemBanner& banner() const { return *banner_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LinkApplicationModel& model_;
    LinkProblemBanner* banner_;
};

}  // namespace vantely
