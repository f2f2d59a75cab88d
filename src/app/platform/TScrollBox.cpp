#include "platform/TScrollBox.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "platform/TImage.h"

namespace morvik::platform {

TScrollBox::TScrollBox(QWidget* parent) : QScrollArea(parent) {
    WindowProc = [this](TMessage& message) { WndProc(message); };
    // The fill is done by the erase message alone; Qt must not clear the viewport by itself.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

void TScrollBox::WndProc(TMessage& message) {
    if (message.Msg == WM_ERASEBKGND) {
        ++FErasesHandled;
        if (auto* context = reinterpret_cast<TEraseContext*>(message.WParam)) {
            for (const QRect& rect : context->Region) context->Painter->fillRect(rect, FColor);
        }
        message.Result = 1;
    }
}

std::intptr_t TScrollBox::Perform(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    TMessage message{msg, wParam, lParam, 0};
    WindowProc(message);
    return message.Result;
}

void TScrollBox::setColor(const QColor& colour) {
    FColor = colour;
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, colour);
    viewport()->setPalette(palette);
    viewport()->update();
}

bool TScrollBox::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Paint) {
        QPainter painter(viewport());
        TEraseContext context{&painter, static_cast<QPaintEvent*>(event)->region()};
        Perform(WM_ERASEBKGND, reinterpret_cast<std::uintptr_t>(&context));
        return true;
    }
    return QScrollArea::viewportEvent(event);
}

void TScrollBox::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The content follows the box with the edges it is anchored to, by as much as the box grew
    // since the anchors were last applied.
    if (FAnchoredSize.isValid()) {
        if (auto* image = qobject_cast<TImage*>(widget())) {
            const QRect geometry = AnchoredGeometry(image->geometry(), image->Anchors, size() - FAnchoredSize);
            if (geometry != image->geometry()) image->setGeometry(geometry);
        }
    }
    FAnchoredSize = size();
}

}  // namespace morvik::platform
