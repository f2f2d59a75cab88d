/*
 * Paints a 24-bit picture in a widget, either stretched to the control or at a pixel scale. The
 * setters store a value and request a repaint; ShownSize and DestRect work out the geometry from
 * the current state each time, so nothing cached can go stale. paintEvent then picks the drawing
 * method.
 */
#include "platform/TImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QImage>
#include <QPainter>

namespace morvik::platform {

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::setCenter(bool on) {
    FCenter = on;
    update();
}

void TImage::setProportional(bool on) {
    FProportional = on;
    update();
}

void TImage::setStretch(bool on) {
    FStretch = on;
    update();
}

void TImage::setPixelScale(double scale) {
    FPixelScale = scale;
    update();
}

QSize TImage::ShownSize() const { return ShownSizeOf(Picture.Width, Picture.Height); }

QSize TImage::ShownSizeOf(int width, int height) const {
    if (FPixelScale == 1.0) return QSize(width, height);
    const auto shown = [this](int length) {
        // Rounds up and keeps at least one pixel: at 0.25 a length of 101 gives 26. The small
        // subtraction stops floating-point noise just above a whole number from adding a pixel.
        return length <= 0 ? 0 : std::max(1, int(std::ceil(length * FPixelScale - 1e-9)));
    };
    return QSize(shown(width), shown(height));
}

QRect TImage::DestRect() const {
    const QSize shown = ShownSize();
    int w = shown.width(), h = shown.height();
    const int cw = width(), ch = height();
    if (FStretch) {
        if (FProportional && w > 0 && h > 0) {
            // The largest size of the picture's aspect ratio that fits the control.
            if (std::int64_t(cw) * h <= std::int64_t(ch) * w) {
                h = int(std::int64_t(cw) * h / w);
                w = cw;
            } else {
                w = int(std::int64_t(ch) * w / h);
                h = ch;
            }
        } else {
            w = cw;
            h = ch;
        }
    }
    int x = 0, y = 0;
    if (FCenter) {
        x = (cw - w) / 2;
        y = (ch - h) / 2;
    }
    return QRect(x, y, w, h);
}

void TImage::paintEvent(QPaintEvent*) {
    if (Picture.Empty()) return;
    const QImage image(Picture.Bytes.data(), Picture.Width, Picture.Height, Picture.Stride,
                       QImage::Format_BGR888);
    QPainter painter(this);
    const QRect target = DestRect();
    const double devicePixels = FPixelScale * devicePixelRatioF();
    if (!FStretch && std::abs(devicePixels - 1.0) < 1e-9) {
        // One picture pixel on one device pixel, also on a screen of several device pixels per
        // widget pixel.
        QImage exact = image;
        // At ratio 2 and scale 0.5, an 800-pixel row covers 400 widget pixels, which are 800
        // device pixels.
        exact.setDevicePixelRatio(devicePixelRatioF());
        painter.drawImage(target.topLeft(), exact);
    } else if (target.size() == image.size()) {
        painter.drawImage(target.topLeft(), image);
    } else if (FStretch) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
    } else {
        // A zoomed picture: smoothed when it is shrunk, its pixels shown as squares when it is
        // enlarged.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, devicePixels < 1.0);
        // Uses the unrounded size, so the scale stays exact: 25.25 wide where DestRect says 26.
        painter.drawImage(QRectF(target.topLeft(), QSizeF(Picture.Width * FPixelScale, Picture.Height * FPixelScale)),
                          image);
    }
}

}  // namespace morvik::platform
