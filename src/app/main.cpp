// morvik-hdr: the window.
#include <QApplication>

#include "TForm1.h"
#include "platform/ExceptionReport.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    int result = 1;
    // An exception escaping to this level is reported like one escaping a handler.
    morvik::platform::RunReported([&] {
        TForm1 form;
        form.show();
        result = QApplication::exec();
    });
    return result;
}
