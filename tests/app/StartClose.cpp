// Starts the window program and closes its window from inside the event loop.
//   morvik-start-close [DELAY_MS] [--load]
// DELAY_MS (default 0) is how long the window stays open; --load presses "Load" first, so the
// merge and the preview have run (on the working folder's exposures) before the close. A message
// box is not shown but printed, and makes the exit status 3.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QTimer>

#include "RunWindow.h"
#include "TForm1.h"
#include "platform/Dialogs.h"

int main(int argc, char** argv) {
    int delay = 0;
    bool load = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--load") == 0)
            load = true;
        else
            delay = std::atoi(argv[i]);
    }
    bool boxShown = false;
    morvik::platform::SetMessageBoxHook([&](const morvik::platform::TMessageBoxRequest& request) {
        std::fprintf(stderr, "message box: %s\n", request.Text.toLocal8Bit().constData());
        boxShown = true;
    });
    const int result = morvik::app::RunWindow(argc, argv, [&](TForm1& form) {
        if (load) QTimer::singleShot(0, &form, [&form] { form.ButtonOpenJpgs->click(); });
        QTimer::singleShot(delay, &form, &QWidget::close);
    });
    return result == 0 && boxShown ? 3 : result;
}
