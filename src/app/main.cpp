// morvik-hdr: the window.
#include "RunWindow.h"

int main(int argc, char** argv) { return morvik::app::RunWindow(argc, argv); }
