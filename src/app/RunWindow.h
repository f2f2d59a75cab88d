// The window program: the application object, the main window and the event loop, with a
// place for a caller to act on the shown window before the loop starts.
#pragma once

#include <functional>

class TForm1;

namespace morvik::app {

// Runs the window until it is closed and returns the program's exit status. `started`, when
// given, is called with the shown window just before the event loop runs.
int RunWindow(int& argc, char** argv, const std::function<void(TForm1&)>& started = {});

}  // namespace morvik::app
