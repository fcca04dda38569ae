#pragma once

#include <QtCore/QRectF>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

namespace vantely {

/// An invitation's QR code on white (in light and dark appearance alike):
/// the bitmap fitted with its aspect ratio kept into a centred square of
/// 240 points, enlarged or reduced without smoothing so its modules keep
/// hard edges, with 16 points of white around the square.
class LinkQRCodeImage final : public QWidget {
public:
    static constexpr int side = 240;
    static constexpr int padding = 16;

    explicit LinkQRCodeImage(QWidget* parent = nullptr);

    const QImage& image() const { return image_; }
    void setImage(QImage image);
    /// Where the bitmap is drawn; empty without one.
    QRectF imageRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

}  // namespace vantely
