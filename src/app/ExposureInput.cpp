// Choosing the exposures without typing: the open dialog, files dropped onto the window and
// files named on the window's command line. All three go through the same rules
// (FileChoice.h) and fill the read-only exposure fields; "Load" then reads the fields as ever.
#include <algorithm>
#include <string>
#include <vector>

#include <QCollator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include "FileChoice.h"
#include "TForm1.h"
#include "pipeline/BracketExposures.h"
#include "platform/Dialogs.h"
#include "platform/ExceptionReport.h"

namespace {

const QString ChooseCaption = QStringLiteral("Open exposures");

void ShowRefusal(QWidget* owner, const QString& text) {
    morvik::platform::ShowMessageBox({text, ChooseCaption, false, owner, {}});
}

// Dialogs and drops hand over files in no particular order; the fields list them by name.
QStringList SortedByName(QStringList files) {
    QCollator collator;
    collator.setNumericMode(true);
    std::stable_sort(files.begin(), files.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return files;
}

}  // namespace

void TForm1::OpenExposuresClick() {
    morvik::platform::TFileDialogRequest request;
    request.Mode = morvik::platform::TFileDialogRequest::Open;
    request.Owner = this;
    request.Filters = QStringList{QStringLiteral("JPEG images (*.jpg *.jpeg *.jpe *.jfif *.JPG *.JPEG *.JPE)"),
                                  QStringLiteral("All files (*)")};
    request.FileMustExist = true;
    request.MultipleFiles = true;
    request.Folder = ExposureFolder;
    const std::optional<morvik::platform::TFileDialogChoice> choice = morvik::platform::ChooseFiles(request);
    if (!choice) return;
    OpenExposureFiles(SortedByName(choice->Files));
}

bool TForm1::OpenExposureFiles(const QStringList& files) {
    std::vector<std::string> names;
    for (const QString& file : files) names.push_back(QFile::encodeName(file).toStdString());
    const morvik::app::TExposureChoice choice = morvik::app::CheckExposureFiles(names);
    if (!choice.Accepted) {
        if (!choice.Message.empty()) ShowRefusal(this, QString::fromLocal8Bit(choice.Message));
        return false;
    }
    QLineEdit* const fields[] = {Edit4, Edit5, Edit6, Edit7};
    for (std::size_t i = 0; i < std::size(fields); ++i)
        fields[i]->setText(i < choice.Files.size() ? QFile::decodeName(QByteArray::fromStdString(choice.Files[i]))
                                                   : QString());
    ExposureFolder = QFileInfo(fields[0]->text()).absolutePath();
    // The files' EXIF data, when every file has it, gives the exposure step (shown, editable,
    // clamped as the load clamps it) and each file's exposure as its field's tool tip; files
    // without it leave the step as it was.
    const morvik::TBracketExposures bracket = morvik::ReadBracketExposures(choice.Files);
    for (std::size_t i = 0; i < std::size(fields); ++i)
        fields[i]->setToolTip(bracket.AllValid && i < bracket.Frames.size()
                                  ? QString::fromStdString(bracket.Frames[i].Text)
                                  : QString());
    if (bracket.HasStep) ExpDiff->setText(QString::number(bracket.Step, 'f', 2));  // rounded to two decimals
    return true;
}

void TForm1::OpenFromCommandLine(const QStringList& files) {
    if (files.isEmpty()) return;
    if (OpenExposureFiles(files)) ButtonOpenJpgsClick();
}

void TForm1::DropFiles(const QMimeData& data) {
    QStringList files;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) {
            ShowRefusal(this, QStringLiteral("Only files of this computer can be dropped: %1 is not one.")
                                  .arg(url.toDisplayString()));
            return;
        }
        QString file = url.toLocalFile();
        // A dropped folder comes with a trailing slash; the rules name it as a folder.
        while (file.size() > 1 && file.endsWith(QLatin1Char('/'))) file.chop(1);
        files.push_back(file);
    }
    OpenExposureFiles(SortedByName(files));
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    // Whatever is dropped is judged on the drop, so that a refusal can say why.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    morvik::platform::RunReported([&] { DropFiles(*event->mimeData()); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Files dropped onto a field are exposures for the window, not text for the field.
    if (qobject_cast<QLineEdit*>(watched) != nullptr) {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (!drag->mimeData()->hasUrls()) break;
                drag->acceptProposedAction();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                if (!drop->mimeData()->hasUrls()) break;
                dropEvent(drop);
                return true;
            }
            default:
                break;
        }
    }
    return TForm1Controls::eventFilter(watched, event);
}
