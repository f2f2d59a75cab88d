#include "LongWork.h"

#include <atomic>
#include <exception>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

namespace morvik::app {
namespace {

// How often the dialog looks at the work's progress.
constexpr int PollMs = 50;
// The bar's resolution.
constexpr int BarSteps = 1000;

// Until the dialog shows (and makes the window modal-blocked), the user's input to the window
// is dropped, so that nothing can reach the state the work is using meanwhile; the window
// still paints. Events for the dialog itself pass.
class TInputBlock : public QObject {
public:
    TInputBlock(QWidget* window, QWidget* dialog) : Window(window), Dialog(dialog) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TInputBlock() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (Window == nullptr || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == Dialog || Dialog->isAncestorOf(widget) || widget->window() != Window) return false;
        switch (event->type()) {
            case QEvent::ShortcutOverride:
                // Taken as the widget's own key, so that no shortcut of the window fires; the
                // key itself is dropped below.
                event->accept();
                return true;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
            case QEvent::Close:
                event->ignore();
                return true;
            default:
                return false;
        }
    }

private:
    QWidget* Window;
    QWidget* Dialog;
};

}  // namespace

bool RunLongWork(const TLongWorkRequest& request, TWorkProgress& progress, const std::function<void()>& work) {
    std::atomic<bool> finished{false};
    std::exception_ptr error;

    QProgressDialog dialog(request.Label, request.Cancellable ? QStringLiteral("Cancel") : QString(), 0, 0,
                           request.Owner);
    dialog.setWindowTitle(QStringLiteral("Morvik HDR"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    // The dialog is shown by the poll below, once the work has taken long enough.
    dialog.setMinimumDuration(1 << 30);
    if (!request.Cancellable) dialog.setCancelButton(nullptr);

    bool cancelled = false;
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
        cancelled = true;
        progress.StopRequested.store(true);
        dialog.setLabelText(QStringLiteral("Stopping..."));
    });

    const TInputBlock block(request.Owner != nullptr ? request.Owner->window() : nullptr, &dialog);
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        finished.store(true);
    });

    // The loop ends only from the poll, so an event that reached the dialog before the work
    // ended (a click on Cancel) is always handled first.
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (finished.load()) {
            loop.quit();
            return;
        }
        const std::int64_t total = progress.Total.load();
        if (total > 0) {
            if (dialog.maximum() != BarSteps) dialog.setRange(0, BarSteps);
            dialog.setValue(int(progress.Done.load() * BarSteps / total));
        }
        if (!dialog.isVisible() && !cancelled && clock.elapsed() >= request.ShowAfterMs) dialog.show();
    });
    poll.start(PollMs);
    loop.exec();
    poll.stop();
    worker.join();
    dialog.hide();
    if (error) std::rethrow_exception(error);
    return !cancelled && !dialog.wasCanceled();
}

}  // namespace morvik::app
