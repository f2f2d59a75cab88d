// The image control of the preview: a widget that shows a 24-bit picture.
//
// The picture is the one display surface of the window: renders, developer views and saving all
// work on its bytes. It is shown without a copy by wrapping the bytes in a QImage at paint time.
// The control fills no background of its own: what the picture does not cover shows the parent's
// background, so invalidating the control repaints (and erases) that part of the parent.
#pragma once

#include <QRect>
#include <QWidget>

#include "output/Bitmap24.h"
#include "platform/Anchors.h"

namespace morvik::platform {

class TImage : public QWidget {
    Q_OBJECT
    // A picture smaller than the control is centred in it.
    Q_PROPERTY(bool Center READ Center WRITE setCenter)
    // A stretched picture keeps its aspect ratio.
    Q_PROPERTY(bool Proportional READ Proportional WRITE setProportional)
    // The picture is scaled to the control instead of being shown pixel for pixel.
    Q_PROPERTY(bool Stretch READ Stretch WRITE setStretch)

public:
    explicit TImage(QWidget* parent = nullptr);

    // B, G, R bytes per pixel, row 0 on top. Whoever changes it calls update() afterwards.
    TBitmap24 Picture;

    bool Center() const { return FCenter; }
    bool Proportional() const { return FProportional; }
    bool Stretch() const { return FStretch; }
    void setCenter(bool on);
    void setProportional(bool on);
    void setStretch(bool on);

    // Edges kept at their distance to the scroll box's edges when the box is resized (the box
    // applies them, see TScrollBox).
    TAnchors Anchors = DefaultAnchors;

    // Where the picture is drawn inside the control.
    QRect DestRect() const;

    // Widget pixels per picture pixel when the picture is not stretched: 1 shows it pixel for
    // pixel on a screen of one device pixel per widget pixel. The zoom of the picture view sets
    // it; ShownSize is the picture's size at that scale, each side rounded up.
    double PixelScale() const { return FPixelScale; }
    void setPixelScale(double scale);
    QSize ShownSize() const;
    // The same for a picture of width x height.
    QSize ShownSizeOf(int width, int height) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool FCenter = false;
    bool FProportional = false;
    bool FStretch = false;
    double FPixelScale = 1.0;
};

}  // namespace morvik::platform
