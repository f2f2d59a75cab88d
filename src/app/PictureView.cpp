#include "PictureView.h"

#include <QScrollBar>
#include <QWheelEvent>

#include "TForm1.h"
#include "ZoomSteps.h"

namespace morvik::app {

TPictureView::TPictureView(TForm1& form) : QObject(&form), Form(form) {
    // The wheel over the picture and over the rest of the picture area.
    Form.Image1->installEventFilter(this);
    Form.FinalScrollBox->viewport()->installEventFilter(this);
    Form.installEventFilter(this);
    ApplyScale();
}

double TPictureView::FitZoom() const {
    const morvik::platform::TImage& image = *Form.Image1;
    if (!image.Stretch() || image.Picture.Width == 0) return FZoom;
    return double(image.DestRect().width()) * image.devicePixelRatioF() / double(image.Picture.Width);
}

double TPictureView::ShownZoom() const { return Form.Image1->Stretch() ? FitZoom() : FZoom; }

void TPictureView::ApplyScale() {
    Form.Image1->setPixelScale(FZoom / Form.devicePixelRatioF());
}

void TPictureView::SetZoom(double zoom, const QPoint* anchor) {
    morvik::platform::TImage& image = *Form.Image1;
    QScrollBar* horizontal = Form.FinalScrollBox->horizontalScrollBar();
    QScrollBar* vertical = Form.FinalScrollBox->verticalScrollBar();
    const QWidget* viewport = Form.FinalScrollBox->viewport();
    const QPoint at = anchor != nullptr ? *anchor : viewport->rect().center();

    // The picture point under the anchor, in picture pixels, before the change.
    const QRect before = image.DestRect();
    const double oldScale = double(before.width()) / std::max(1, image.Picture.Width);
    const QPointF imageAt = QPointF(at + QPoint(horizontal->value(), vertical->value()) - image.pos() - before.topLeft());
    const QPointF picturePoint = oldScale > 0 ? imageAt / oldScale : QPointF();

    FZoom = zoom;
    ApplyScale();
    // Nothing shown yet: the zoom waits for the first picture.
    if (image.Picture.Empty()) return;
    if (Form.CheckBoxFit->isChecked()) {
        Form.CheckBoxFit->setChecked(false);  // the fit handler sizes the control at the new scale
    } else {
        image.resize(image.ShownSize());
    }

    const QRect after = image.DestRect();
    const double newScale = image.PixelScale();
    const QPointF target = picturePoint * newScale + QPointF(after.topLeft()) + QPointF(image.pos());
    horizontal->setValue(int(target.x() - at.x() + 0.5));
    vertical->setValue(int(target.y() - at.y() + 0.5));
}

void TPictureView::ZoomIn(const QPoint* anchor) { SetZoom(ZoomInFrom(ShownZoom()), anchor); }

void TPictureView::ZoomOut(const QPoint* anchor) { SetZoom(ZoomOutFrom(ShownZoom()), anchor); }

void TPictureView::ActualSize() { SetZoom(1.0); }

bool TPictureView::Wheel(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    const int steps = delta.y() != 0 ? delta.y() : delta.x();
    if (steps == 0) return false;
    if (event->modifiers() & Qt::ControlModifier) {
        const QPoint at = Form.FinalScrollBox->viewport()->mapFromGlobal(event->globalPosition().toPoint());
        event->accept();
        if (steps > 0)
            ZoomIn(&at);
        else
            ZoomOut(&at);
        return true;
    }
    if (event->modifiers() & Qt::ShiftModifier) {
        // Three lines of the scroll bar per notch of the wheel, as vertical scrolling moves.
        QScrollBar* bar = Form.FinalScrollBox->horizontalScrollBar();
        bar->setValue(bar->value() - steps * 3 * bar->singleStep() / 120);
        return true;
    }
    return false;
}

bool TPictureView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &Form) {
        // The window may be shown on a screen of another density than it was made for.
        if (event->type() == QEvent::Show) {
            const double scale = FZoom / Form.devicePixelRatioF();
            if (Form.Image1->PixelScale() != scale) {
                ApplyScale();
                if (!Form.CheckBoxFit->isChecked() && !Form.Image1->Picture.Empty())
                    Form.Image1->resize(Form.Image1->ShownSize());
            }
        }
        return false;
    }
    if (event->type() == QEvent::Wheel) return Wheel(static_cast<QWheelEvent*>(event));
    return false;
}

}  // namespace morvik::app
