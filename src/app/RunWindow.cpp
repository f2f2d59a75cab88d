#include "RunWindow.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <optional>

#include <QApplication>
#include <QTimer>

#include "SettingsStore.h"
#include "TForm1.h"
#include "platform/ExceptionReport.h"

namespace morvik::app {
namespace {

QtMessageHandler QtHandler = nullptr;

// In force while the application object connects to the window system. When the display
// cannot be reached, or goes away while the connection is being set up (a virtual X server
// stopped just then), Qt gives up with a fatal message and would then abort the process.
// Losing the display at any later time ends the program with status 1 and a message from Qt;
// losing it during the start does the same.
void StartMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (QtHandler != nullptr) QtHandler(type, context, message);
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    std::fprintf(stderr, "morvik-hdr: cannot start the window: the window system%s%s%s cannot be reached\n",
                 display.isEmpty() ? "" : " (DISPLAY=", display.constData(), display.isEmpty() ? "" : ")");
    std::fflush(nullptr);
    // The application object is half made: nothing may be destroyed on the way out.
    std::_Exit(1);
}

}  // namespace

QStringList ExposureFileArguments(const QStringList& arguments) {
    QStringList files;
    bool optionsEnd = false;
    for (const QString& argument : arguments.mid(1)) {
        if (!optionsEnd && argument == QLatin1String("--")) {
            optionsEnd = true;
        } else if (optionsEnd || !argument.startsWith(QLatin1Char('-'))) {
            files.push_back(argument);
        }
    }
    return files;
}

int RunWindow(int& argc, char** argv, const std::function<void(TForm1&)>& started, const TWindowProgram& program) {
    // A write to the connection of a display that has gone away fails instead of killing the
    // process, so that Qt sees the broken connection and ends the program with its message.
    std::signal(SIGPIPE, SIG_IGN);
    QtHandler = qInstallMessageHandler(StartMessageHandler);
    QApplication application(argc, argv);
    qInstallMessageHandler(QtHandler);
    int result = 1;
    // An exception escaping to this level is reported like one escaping a handler.
    morvik::platform::RunReported([&] {
        TForm1 form;
        std::optional<TSettingsStore> settings;
        if (program.RememberSettings) {
            settings.emplace();
            settings->Restore(form);
        }
        form.show();
        if (program.OpenArgumentFiles) {
            const QStringList files = ExposureFileArguments(QCoreApplication::arguments());
            if (!files.isEmpty())
                QTimer::singleShot(0, &form, [&form, files] {
                    morvik::platform::RunReported([&] { form.OpenFromCommandLine(files); });
                });
        }
        if (started) started(form);
        result = QApplication::exec();
        if (settings) settings->Store(form);
    });
    return result;
}

}  // namespace morvik::app
