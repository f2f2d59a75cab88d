// The scroll box of the preview: a scroll area whose background fill is a window message.
//
// Every paint of the viewport starts with the box sending itself WM_ERASEBKGND through its
// replaceable window procedure `WindowProc`; the default procedure `WndProc` fills the painted
// region with the box's colour. A hook installed in `WindowProc` can swallow the message, and
// the fill is then skipped for that one paint: the viewport keeps what it showed before (it is
// marked opaque, so Qt neither clears it nor paints the parent below it).
#pragma once

#include <QColor>
#include <QRegion>
#include <QScrollArea>
#include <QSize>

#include "platform/Messages.h"

class QPainter;

namespace morvik::platform {

// What WM_ERASEBKGND carries (through WParam) when it comes from a real paint.
struct TEraseContext {
    QPainter* Painter = nullptr;
    QRegion Region;
};

class TScrollBox : public QScrollArea {
    Q_OBJECT
    Q_PROPERTY(QColor Color READ Color WRITE setColor)

public:
    explicit TScrollBox(QWidget* parent = nullptr);

    // The window procedure every message goes through; starts as WndProc.
    TWndMethod WindowProc;

    // The default procedure: fills the background for WM_ERASEBKGND and counts it.
    void WndProc(TMessage& message);

    // Sends a message to the box through WindowProc and returns its result.
    std::intptr_t Perform(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

    // How many erase-background messages reached the default procedure.
    int ErasesHandled() const { return FErasesHandled; }

    QColor Color() const { return FColor; }
    void setColor(const QColor& colour);

protected:
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor FColor{Qt::white};
    int FErasesHandled = 0;
    QSize FAnchoredSize;  // the size the content's anchors were last applied for
};

}  // namespace morvik::platform
