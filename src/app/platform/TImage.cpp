#include "platform/TImage.h"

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

QRect TImage::DestRect() const {
    int w = Picture.Width, h = Picture.Height;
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
    if (target.size() == image.size()) {
        painter.drawImage(target.topLeft(), image);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
    }
}

}  // namespace morvik::platform
