/*
 * Shows message boxes and file dialogs, or hands the request to an installed hook instead. Each
 * kind of hook sits in its own function-local static, which the Set functions swap and the public
 * entry points test on every call. An empty hook means the real Qt dialog runs. The calls block
 * until there is an answer, and a cancelled file dialog comes back as nullopt.
 */
#include "platform/Dialogs.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>

namespace morvik::platform {
namespace {

// Being a local static, the hook is constructed on first use, so it can be installed even while
// other static objects are being initialised.
TMessageBoxHook& MessageBoxHook() {
    static TMessageBoxHook hook;
    return hook;
}

TFileDialogHook& FileDialogHook() {
    static TFileDialogHook hook;
    return hook;
}

TFileChoiceHook& FileChoiceHook() {
    static TFileChoiceHook hook;
    return hook;
}

void ShowRealMessageBox(const TMessageBoxRequest& request) {
    QMessageBox box(request.ErrorIcon ? QMessageBox::Critical : QMessageBox::NoIcon, request.Caption, request.Text,
                    QMessageBox::Ok, request.Owner);
    if (!request.Detail.isEmpty()) box.setInformativeText(request.Detail);
    if (request.Owner != nullptr) {
        box.exec();
        return;
    }
    // A box without an owner blocks the code that shows it, but not the windows: it runs its own
    // event loop and leaves every window usable meanwhile.
    box.setWindowModality(Qt::NonModal);
    // finished is emitted however the box is closed, so the loop ends in each case. The box is on
    // the stack and must stay alive until exec returns.
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}

std::optional<QString> ExecuteRealFileDialog(const TFileDialogRequest& request) {
    QFileDialog dialog(request.Owner);
    dialog.setAcceptMode(request.Mode == TFileDialogRequest::Save ? QFileDialog::AcceptSave
                                                                  : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilters(request.Filters);
    dialog.setDefaultSuffix(request.DefaultSuffix);
    if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
    // The option is the negation of the request: OverwritePrompt true means that
    // DontConfirmOverwrite is off.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.OverwritePrompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<TFileDialogChoice> ChooseRealFiles(const TFileDialogRequest& request) {
    QFileDialog dialog(request.Owner);
    const bool save = request.Mode == TFileDialogRequest::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // MultipleFiles is tested first and wins over FileMustExist; ExistingFiles accepts existing
    // names only, so the second flag adds nothing to it.
    dialog.setFileMode(request.MultipleFiles    ? QFileDialog::ExistingFiles
                       : request.FileMustExist ? QFileDialog::ExistingFile
                                               : QFileDialog::AnyFile);
    dialog.setNameFilters(request.Filters);
    if (!request.Folder.isEmpty()) dialog.setDirectory(request.Folder);
    if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.OverwritePrompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return TFileDialogChoice{dialog.selectedFiles(), dialog.selectedNameFilter()};
}

}  // namespace

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) {
    // A moved-from std::function has an unspecified state, so the slot must be assigned again
    // before anyone tests it.
    TMessageBoxHook previous = std::move(MessageBoxHook());
    MessageBoxHook() = std::move(hook);
    return previous;
}

void ShowMessageBox(const TMessageBoxRequest& request) {
    if (MessageBoxHook())
        MessageBoxHook()(request);
    else
        ShowRealMessageBox(request);
}

TFileDialogHook SetFileDialogHook(TFileDialogHook hook) {
    TFileDialogHook previous = std::move(FileDialogHook());
    FileDialogHook() = std::move(hook);
    return previous;
}

TFileChoiceHook SetFileChoiceHook(TFileChoiceHook hook) {
    TFileChoiceHook previous = std::move(FileChoiceHook());
    FileChoiceHook() = std::move(hook);
    return previous;
}

// The choice hook goes first, then the file dialog hook, then the real dialog. If only the latter
// hook is set and answers "a.hdr", the result is the list {"a.hdr"} with the request's first
// filter.
std::optional<TFileDialogChoice> ChooseFiles(const TFileDialogRequest& request) {
    if (FileChoiceHook()) return FileChoiceHook()(request);
    if (FileDialogHook()) {
        const std::optional<QString> name = FileDialogHook()(request);
        if (!name) return std::nullopt;
        // value(0) gives an empty string for an empty filter list, where indexing would be out of
        // range.
        return TFileDialogChoice{QStringList{*name}, request.Filters.value(0)};
    }
    return ChooseRealFiles(request);
}

std::optional<QString> ExecuteFileDialog(const TFileDialogRequest& request) {
    if (FileDialogHook()) return FileDialogHook()(request);
    return ExecuteRealFileDialog(request);
}

}  // namespace morvik::platform
