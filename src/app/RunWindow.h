// The window program: the application object, the main window and the event loop, with a
// place for a caller to act on the shown window before the loop starts.
#pragma once

#include <functional>

#include <QStringList>

class TForm1;

namespace morvik::app {

// What the window program does beyond showing the window.
struct TWindowProgram {
    // Restores the window from the user's stored settings before it is shown and stores them
    // when it closes (SettingsStore.h).
    bool RememberSettings = false;
    // Takes the arguments that are not options (everything after "--" included) as exposure
    // files: they fill the exposure fields and are loaded once the window shows.
    bool OpenArgumentFiles = false;
};

// The exposure files among the program's arguments (Qt's own already taken out), in order.
QStringList ExposureFileArguments(const QStringList& arguments);

// Runs the window until it is closed and returns the program's exit status. `started`, when
// given, is called with the shown window just before the event loop runs.
int RunWindow(int& argc, char** argv, const std::function<void(TForm1&)>& started = {},
              const TWindowProgram& program = {});

}  // namespace morvik::app
