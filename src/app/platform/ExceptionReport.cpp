/*
 * Turns the exception being handled into text and shows it in an error box, without letting a
 * failure of the box escape.
 */
#include "platform/ExceptionReport.h"

#include <QApplication>

#include "platform/Dialogs.h"

namespace morvik::platform {

std::string CurrentExceptionMessage() {
    try {
        // Rethrows the current exception to sort it by type; outside a catch block this would end
        // the program.
        throw;
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string();
    }
}

void ShowException(const std::string& message) {
    try {
        ShowMessageBox({QString::fromStdString(message), QCoreApplication::applicationName(), true,
                        QApplication::activeWindow(), {}});
    } catch (...) {
        // A report that fails itself has nowhere left to go.
    }
}

}  // namespace morvik::platform
