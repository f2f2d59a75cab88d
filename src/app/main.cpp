// morvik-hdr: the window. Exposure files named on the command line are loaded at start, and the
// window remembers its geometry and folders between runs.
#include "RunWindow.h"

int main(int argc, char** argv) {
    morvik::app::TWindowProgram program;
    program.RememberSettings = true;
    program.OpenArgumentFiles = true;
    return morvik::app::RunWindow(argc, argv, {}, program);
}
