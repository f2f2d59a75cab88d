// The message box and the file dialogs of the window, each behind a replaceable hook so that the
// window's flows can run without a person in front of it (the tests install hooks that record
// the request and answer it at once).
#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

class QWidget;

namespace morvik::platform {

// A message box with an OK button only.
struct TMessageBoxRequest {
    QString Text;
    QString Caption;
    bool ErrorIcon = false;     // the stop sign of an error report; plain boxes have no icon
    QWidget* Owner = nullptr;   // modal to this window; none: every window stays usable meanwhile
    QString Detail;             // a further line shown under the text, in smaller type; may be empty
};

using TMessageBoxHook = std::function<void(const TMessageBoxRequest&)>;

// Installs a hook (an empty one restores the real box) and returns the one it replaces.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);

// Shows the box and returns when it is closed.
void ShowMessageBox(const TMessageBoxRequest& request);

struct TFileDialogRequest {
    enum TMode { Open, Save } Mode = Open;
    QWidget* Owner = nullptr;
    QStringList Filters;       // "HDR files (*.hdr)", ...
    QString DefaultSuffix;     // appended to a typed name without one
    QString FileName;          // proposed name
    bool FileMustExist = false;
    bool OverwritePrompt = true;
    bool MultipleFiles = false;  // an open dialog that lets several existing files be chosen at once
    QString Folder;              // the folder the dialog opens in; empty: the current folder
};

// Returns the chosen file name, or nothing when the dialog was cancelled.
using TFileDialogHook = std::function<std::optional<QString>(const TFileDialogRequest&)>;

TFileDialogHook SetFileDialogHook(TFileDialogHook hook);

std::optional<QString> ExecuteFileDialog(const TFileDialogRequest& request);

// The files chosen in a dialog with the filter that was selected when it was accepted. The names
// are the ones chosen or typed, without the default suffix: whoever asked decides which
// extension a typed name without one gets (see WithDefaultSuffix).
struct TFileDialogChoice {
    QStringList Files;
    QString Filter;
};

using TFileChoiceHook = std::function<std::optional<TFileDialogChoice>(const TFileDialogRequest&)>;

TFileChoiceHook SetFileChoiceHook(TFileChoiceHook hook);

// Runs the dialog. Without a choice hook but with a file dialog hook, that hook answers (one
// file, the first filter selected).
std::optional<TFileDialogChoice> ChooseFiles(const TFileDialogRequest& request);

}  // namespace morvik::platform
