// Work that takes seconds or more, run on a thread of its own while the window shows a progress
// dialog over itself: a bar when the work counts its units (TWorkProgress), a busy indicator
// otherwise, and a Cancel button when the work can be stopped.
//
// The window is blocked for input meanwhile (the dialog is modal to it) but keeps painting. The
// work must touch nothing that the window's user-interface thread uses while it runs; the
// caller applies its result after RunLongWork returns, on the user-interface thread.
#pragma once

#include <functional>

#include <QString>

#include "core/WorkProgress.h"

class QWidget;

namespace morvik::app {

struct TLongWorkRequest {
    QWidget* Owner = nullptr;   // the window the dialog is modal to
    QString Label;              // what is being done
    bool Cancellable = false;   // shows a Cancel button that requests a stop in the progress
    int ShowAfterMs = 400;      // work that ends sooner shows no dialog at all
};

// Runs `work` on a new thread and returns when it has ended. Returns false when the user
// cancelled: the stop has then been requested in `progress`, and the caller discards whatever
// the work produced, even if it ran to its end. An exception that the work raised is raised
// here again, on the calling thread.
bool RunLongWork(const TLongWorkRequest& request, TWorkProgress& progress, const std::function<void()>& work);

}  // namespace morvik::app
