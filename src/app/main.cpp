// morvik-hdr: the window. Exposure files named on the command line are loaded at start, and the
// window remembers its geometry and folders between runs.
#include <cstdio>
#include <cstring>

#include <QGuiApplication>

#include "AboutBox.h"
#include "RunWindow.h"

int main(int argc, char** argv) {
    // Answered without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(morvik::app::WindowVersionText().c_str(), stdout);
        return 0;
    }
    // The desktop entry the window belongs to, for the desktop's icon and name of its windows.
    QGuiApplication::setDesktopFileName(QStringLiteral(MORVIK_APP_ID));
    morvik::app::TWindowProgram program;
    program.RememberSettings = true;
    program.OpenArgumentFiles = true;
    return morvik::app::RunWindow(argc, argv, {}, program);
}
