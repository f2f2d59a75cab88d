// The window's About box: the version, the licence and the libraries the window runs with; and
// the text of `morvik-hdr --version`, which says the same on standard output.
#pragma once

#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "about/EngineLibraries.h"

class QLabel;
class QMenu;
class QWidget;

namespace morvik::app {

// Qt as it runs (and the Qt it was built against, where the two differ), then the engine's.
std::vector<TLibraryVersion> WindowLibraries();

// What `morvik-hdr --version` prints.
std::string WindowVersionText();

class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);

    // The text shown, as rich text.
    QString Text() const;

private:
    QLabel* Label = nullptr;
};

// Adds the entry "About Morvik HDR..." to `menu`, after a separator; it opens the About box over
// `window` (without blocking it; the box deletes itself when closed).
void AddAboutAction(QMenu* menu, QWidget* window);

}  // namespace morvik::app
