// Anchors: which edges of a control keep their distance to the same edges of its parent when
// the parent is resized.
#pragma once

#include <algorithm>

#include <QRect>
#include <QSize>

namespace morvik::platform {

enum TAnchorKind : unsigned {
    akLeft = 1,
    akTop = 2,
    akRight = 4,
    akBottom = 8,
};
using TAnchors = unsigned;

constexpr TAnchors DefaultAnchors = akLeft | akTop;

// The geometry of a control after its parent grew by `growth` (negative when it shrank).
// Anchored on both sides of an axis the control stretches; anchored on the far side only it
// moves; anchored on the near side only (or on neither) it stays.
inline QRect AnchoredGeometry(const QRect& before, TAnchors anchors, const QSize& growth) {
    QRect after = before;
    if (anchors & akRight) {
        if (anchors & akLeft)
            after.setWidth(std::max(0, before.width() + growth.width()));
        else
            after.moveLeft(before.left() + growth.width());
    }
    if (anchors & akBottom) {
        if (anchors & akTop)
            after.setHeight(std::max(0, before.height() + growth.height()));
        else
            after.moveTop(before.top() + growth.height());
    }
    return after;
}

}  // namespace morvik::platform
