#include "Platform/QR/QRCodeMatrix.hpp"

#include <qrencode.h>

#include <climits>
#include <memory>
#include <utility>

namespace vantely {
namespace {

QRecLevel qrCodeMatrixLevel(QRErrorCorrection level) {
    switch (level) {
    case QRErrorCorrection::low: return QR_ECLEVEL_L;
    case QRErrorCorrection::medium: return QR_ECLEVEL_M;
    case QRErrorCorrection::quartile: return QR_ECLEVEL_Q;
    case QRErrorCorrection::high: return QR_ECLEVEL_H;
    }
    return QR_ECLEVEL_H;
}

struct QRCodeMatrixRelease {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<QRCodeMatrix> QRCodeMatrix::encode(std::string_view data, QRErrorCorrection level) {
    // The encoder takes an int length; far larger data never fits anyway.
    if (data.empty() || data.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    // Version 0 lets the encoder pick the smallest version that holds the data;
    // it answers null (errno ERANGE) when even the largest does not.
    std::unique_ptr<QRcode, QRCodeMatrixRelease> code(
        QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0,
                          qrCodeMatrixLevel(level)));
    if (!code || code->width <= 0 || code->data == nullptr) return std::nullopt;
    const int side = code->width;
    const std::size_t count = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    std::vector<bool> dark(count);
    // Bit 0 of each module's byte is its colour; the other bits describe its role.
    for (std::size_t index = 0; index < count; ++index) dark[index] = (code->data[index] & 1U) != 0;
    return QRCodeMatrix(side, std::move(dark));
}

}  // namespace vantely
