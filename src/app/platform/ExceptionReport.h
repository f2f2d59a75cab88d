// The application's standard exception report.
//
// Every handler of the window runs through RunReported: an exception that escapes it is shown
// in an error box with its text (an exception that is not a std::exception with an empty text)
// and the window carries on with the next event. Signals are bound to handlers with
// BindHandler, so that no exception can reach Qt's event dispatch.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

#include <QObject>

namespace morvik::platform {

// Shows the error box: the text, the application's name as its title, an OK button, modal to
// the active window.
void ShowException(const std::string& message);

// The text the report shows for the exception being handled.
std::string CurrentExceptionMessage();

template <typename Handler>
void RunReported(Handler&& handler) noexcept {
    try {
        handler();
    } catch (...) {
        ShowException(CurrentExceptionMessage());
    }
}

// Connects `signal` of `sender` to `handler` (arguments of the signal are dropped), with
// `context` as the connection's lifetime, inside the exception report.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection BindHandler(Sender* sender, Signal signal, const QObject* context, Handler handler) {
    return QObject::connect(sender, signal, context, [handler = std::move(handler)]() { RunReported(handler); });
}

}  // namespace morvik::platform
