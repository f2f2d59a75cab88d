// The zoom of the preview area: how many device pixels one picture pixel covers when the picture
// is not fitted to the window, with Ctrl + wheel and the zoom actions moving along the zoom
// ladder, and Shift + wheel scrolling sideways.
//
// It works on the picture control and the scroll box of the window as they are: at zoom 1 on
// a screen of one device pixel per widget pixel the control is sized to the picture exactly as
// the renderers size it, and "FitInWindow" keeps its meaning (a fitted picture ignores the zoom;
// zooming turns the fit off). On a screen of two device pixels per widget pixel, zoom 1 still
// puts one picture pixel on one device pixel.
#pragma once

#include <QObject>
#include <QPoint>

class TForm1;
class QWheelEvent;

namespace morvik::app {

class TPictureView : public QObject {
    Q_OBJECT

public:
    explicit TPictureView(TForm1& form);

    // Device pixels per picture pixel, as set last (1 at start); a fitted picture is shown at
    // FitZoom() instead.
    double Zoom() const { return FZoom; }
    // The zoom at which the fitted picture is shown (Zoom() when not fitted or nothing shown).
    double FitZoom() const;
    // The zoom the picture is shown at now.
    double ShownZoom() const;

    // Shows the picture unfitted at `zoom`, keeping the picture point under `anchor` (a point
    // of the scroll box's viewport; the viewport's centre when none is given) where it is.
    void SetZoom(double zoom, const QPoint* anchor = nullptr);
    void ZoomIn(const QPoint* anchor = nullptr);
    void ZoomOut(const QPoint* anchor = nullptr);
    void ActualSize();  // zoom 1: one picture pixel per device pixel

    // Gives the picture control the scale of the current zoom on this screen.
    void ApplyScale();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Wheel(QWheelEvent* event);

    TForm1& Form;
    double FZoom = 1.0;
};

}  // namespace morvik::app
