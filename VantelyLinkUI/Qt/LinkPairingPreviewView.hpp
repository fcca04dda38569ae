#pragma once

#include <QtWidgets/QWidget>

#include <memory>

namespace vantely {

class DevicePairingModel;
class DevicePairingSheetContent;

/// The pairing sheet as a window's whole content, over a preview model it
/// makes once and keeps: a claimant waiting for approval with `approval`,
/// else an open invitation. There is no application model, so the success
/// screen only closes. The sheet's column sits centred at the top; closing
/// it closes the window.
class LinkPairingPreviewView final : public QWidget {
public:
    explicit LinkPairingPreviewView(bool approval, QWidget* parent = nullptr);
    ~LinkPairingPreviewView() override;

    DevicePairingModel& model() const { return *model_; }
    DevicePairingSheetContent& content() const { return *content_; }

private:
    std::shared_ptr<DevicePairingModel> model_;
    DevicePairingSheetContent* content_;
};

}  // namespace vantely
