#include "TForm1.h"

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QSlider>

#include "AboutBox.h"
#include "FileChoice.h"
#include "LongWork.h"
#include "PictureView.h"
#include "WindowActions.h"
#include "hdr/JpegDecoder.h"
#include "output/ImageWriters.h"
#include "output/ReferenceFile.h"
#include "pipeline/Controls.h"
#include "pipeline/DevViews.h"
#include "pipeline/NaturalPipeline.h"
#include "output/HdrExport.h"
#include "pipeline/BracketExposures.h"
#include "pipeline/ExactReference.h"
#include "pipeline/NewWindow.h"
#include "pipeline/PreviewPipeline.h"
#include "pipeline/ViewOps.h"
#include "filter/SmoothingKernels.h"
#include "platform/Anchors.h"
#include "platform/Dialogs.h"
#include "platform/ExceptionReport.h"
#include "platform/TImage.h"
#include "platform/TScrollBox.h"
#include "platform/TextToFloat.h"

bool SkipNextErase = false;
bool ParameterBusy = false;

namespace {

using morvik::platform::akBottom;
using morvik::platform::akLeft;
using morvik::platform::akRight;
using morvik::platform::akTop;

QString Text(const std::string& text) { return QString::fromStdString(text); }

// File names are handed to the engine in the file system's encoding.
std::string FileNameOf(const QString& text) { return QFile::encodeName(text).toStdString(); }

// Loads of pictures larger than this show that the window is busy.
constexpr std::int64_t LoadProgressPixels = 4'000'000;

float ReadFloat(const QLineEdit* field) { return float(morvik::platform::StrToFloat(field->text())); }

// Sets ParameterBusy for its lifetime: cleared on every way out of a handler, exceptions
// included, so that a failed render never locks the track bars.
class TParameterGuard {
public:
    TParameterGuard() { ParameterBusy = true; }
    ~TParameterGuard() { ParameterBusy = false; }
    TParameterGuard(const TParameterGuard&) = delete;
    TParameterGuard& operator=(const TParameterGuard&) = delete;
};

std::size_t TrackBarIndex(std::string_view name) {
    const morvik::TTrackBarInfo* bar = morvik::FindTrackBar(name);
    if (bar == nullptr) throw std::logic_error("no track bar named " + std::string(name));
    return std::size_t(bar - morvik::TrackBars.data());
}

template <typename Control>
Control* FindControl(const QWidget* form, const char* name) {
    auto* control = form->findChild<Control*>(QString::fromLatin1(name));
    if (control == nullptr) throw std::logic_error(std::string("the form has no control named ") + name);
    return control;
}

}  // namespace

// ---- The platform form ---------------------------------------------------------------------

TForm1Controls::TForm1Controls(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    DesignedClientSize = size();
    DesignedScrollBox = FinalScrollBox->geometry();
    DesignedPanel3 = Panel3->geometry();

    // The scroll area fills the background of its content widget by default; the picture
    // control must leave it to the scroll box, whose erase message is the only fill.
    Image1->setAutoFillBackground(false);

    // Ranges, starting positions, tick steps and hints come from the one track-bar table that
    // the command line reads as well. No handler is bound yet, so nothing fires here.
    for (std::size_t i = 0; i < morvik::TrackBars.size(); ++i) {
        const morvik::TTrackBarInfo& info = morvik::TrackBars[i];
        QSlider* bar = FindControl<QSlider>(this, info.Name);
        bar->setRange(info.Min, info.Max);
        bar->setValue(info.Position);
        bar->setTickInterval(info.Frequency);
        if (info.Hint != nullptr) bar->setToolTip(QString::fromUtf8(info.Hint));
        TrackBarControls[i] = bar;
        TrackBarTexts[i] = info.TextControl != nullptr ? FindControl<QLineEdit>(this, info.TextControl) : nullptr;
    }

    // The hidden containers float above the picture area when they are shown.
    Panel1->raise();
    GroupBoxMeter->raise();
    Panel2->raise();
}

void TForm1Controls::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize growth = size() - DesignedClientSize;
    FinalScrollBox->setGeometry(
        morvik::platform::AnchoredGeometry(DesignedScrollBox, akLeft | akTop | akRight | akBottom, growth));
    Panel3->setGeometry(morvik::platform::AnchoredGeometry(DesignedPanel3, akLeft | akRight | akBottom, growth));
}

// ---- Lifecycle -----------------------------------------------------------------------------

TForm1::TForm1(QWidget* parent) : TForm1Controls(parent) {
    // The controls exist; their events are bound like the rest of the layout. FilterObject and
    // the three empty planes have been constructed as members by now.
    BindHandlers();

    // Parameters follow the starting positions of the track bars, each bar through its change
    // handler (the start that the command line makes, too).
    morvik::InitialiseLikeNewWindow(FilterObject,
                                    [this](const morvik::TTrackBarInfo& bar) { TrackBarChange(bar.Name); });

    PaintTrackBars();
    FormShow();
    FormCreate();
    // Beside the layout: the zoom of the picture area, the commands with their shortcuts and
    // the picture area's context menu, and exposures dropped anywhere on the window (also on
    // the typed fields, which would otherwise take a dropped file's name as text).
    View = new morvik::app::TPictureView(*this);
    Actions = new morvik::app::TWindowActions(*this, *View);
    morvik::app::AddAboutAction(Actions->Menu, this);
    setAcceptDrops(true);
    for (QLineEdit* field : findChildren<QLineEdit*>()) field->installEventFilter(this);
}

TForm1::~TForm1() {
    // No message may reach the hook of a window that is going away.
    if (OldScrollBoxWndProc) FinalScrollBox->WindowProc = OldScrollBoxWndProc;
    // The members go next, ReferencePlane, IntensityPlane and ColourPlane first, then
    // FilterObject; the controls go last, with the platform form.
}

void TForm1::BindHandlers() {
    using morvik::platform::BindHandler;
    const auto onClick = [this](QAbstractButton* button, void (TForm1::*handler)()) {
        BindHandler(button, &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    // Check boxes run their handler whenever their state changes, also when code changes it.
    const auto onToggle = [this](QAbstractButton* box, void (TForm1::*handler)()) {
        BindHandler(box, &QAbstractButton::toggled, this, [this, handler] { (this->*handler)(); });
    };
    const auto onChange = [this](QSlider* bar, void (TForm1::*handler)()) {
        BindHandler(bar, &QSlider::valueChanged, this, [this, handler] { (this->*handler)(); });
    };

    onChange(TrackBarRadius, &TForm1::TrackBarRadiusChange);
    onChange(TrackBarIntensRadius, &TForm1::TrackBarIntensRadiusChange);
    onChange(TrackBarStrength, &TForm1::TrackBarStrengthChange);
    onChange(TrackBarGamma, &TForm1::TrackBarGammaChange);
    onChange(TrackBarRD, &TForm1::TrackBarRDChange);
    onChange(TrackBarGD, &TForm1::TrackBarGDChange);
    onChange(TrackBarBD, &TForm1::TrackBarBDChange);
    onChange(TrackBarSD, &TForm1::TrackBarSDChange);
    onChange(TrackBarRL, &TForm1::TrackBarRLChange);
    onChange(TrackBarGL, &TForm1::TrackBarGLChange);
    onChange(TrackBarBL, &TForm1::TrackBarBLChange);
    onChange(TrackBarSL, &TForm1::TrackBarSLChange);

    onClick(ButtonOpenJpgs, &TForm1::ButtonOpenJpgsClick);
    onClick(ButtonSave, &TForm1::ButtonSaveClick);
    onClick(Button11, &TForm1::Button11Click);
    onClick(Button12, &TForm1::Button12Click);
    onClick(Button8, &TForm1::Button8Click);
    onClick(ButtonUpdatePreview, &TForm1::ButtonUpdatePreviewClick);
    onClick(ButtonExactBilateral, &TForm1::ButtonExactBilateralClick);
    onClick(ButtonshowDiff, &TForm1::ButtonshowDiffClick);
    onClick(ButtonRefFileLoad, &TForm1::ButtonRefFileLoadClick);
    onClick(ButtonRefFileSave, &TForm1::ButtonRefFileSaveClick);

    onToggle(CheckBoxFit, &TForm1::CheckBoxFitClick);
    onToggle(CheckBox1, &TForm1::CheckBox1Click);
    onToggle(MantiukColorCorrect, &TForm1::MantiukColorCorrectClick);
    onToggle(CheckNatural, &TForm1::CheckNaturalClick);
    onToggle(CheckCalibrate, &TForm1::CheckCalibrateClick);
    onToggle(CheckAlign, &TForm1::CheckAlignClick);
    onToggle(CheckDeghost, &TForm1::CheckDeghostClick);
    for (const auto& [box, info] : {std::pair{CheckAlign, &morvik::AlignSetting}, std::pair{CheckDeghost, &morvik::DeghostSetting}}) {
        QString hint = Text(info->Help);
        if (!hint.isEmpty()) hint[0] = hint[0].toUpper();
        box->setToolTip(hint);
    }
}

void TForm1::PaintTrackBars() {
    for (std::size_t i = 0; i < morvik::TrackBars.size(); ++i) {
        const morvik::TTrackBarInfo& info = morvik::TrackBars[i];
        if (!info.Coloured) continue;
        QSlider* bar = TrackBarControls[i];
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Window, QColor::fromRgb(QRgb(info.Colour)));
        bar->setPalette(palette);
        bar->setAutoFillBackground(true);
    }
}

void TForm1::FormShow() { morvik::SpatialWeight = morvik::SpatialWeightDefault; }

void TForm1::FormCreate() {
    OldScrollBoxWndProc = FinalScrollBox->WindowProc;
    FinalScrollBox->WindowProc = [this](morvik::platform::TMessage& message) { SubClassWndProc2(message); };
}

void TForm1::SubClassWndProc2(morvik::platform::TMessage& message) {
    if (message.Msg == morvik::platform::WM_ERASEBKGND && SkipNextErase) {
        SkipNextErase = false;
        return;
    }
    OldScrollBoxWndProc(message);
}

void TForm1::CheckBox1Click() {
    Panel1->setVisible(CheckBox1->isChecked());
    if (Panel1->isVisible()) Panel1->raise();
}

// ---- Preview pipeline ----------------------------------------------------------------------

void TForm1::Button9Click() {
    if (IntensityPlane.Width == 0) return;
    if (PlanesLook == morvik::TLook::Natural) {
        const double seconds = morvik::RunNaturalStage(NaturalLook(), IntensityPlane, FilterObject);
        Edit2->setText(Text(morvik::FormatSeconds(seconds)));
        ComputePsnr();
        return;
    }
    const morvik::TBilateralOptions options{CheckBoxTripleEMA->isChecked(), CheckBoxLanczosSquares->isChecked()};
    const double seconds = morvik::RunBilateralStage(
        FilterObject, IntensityPlane, options,
        [this](const morvik::TInputRange& range) {
            const morvik::TInputRangeTexts texts = morvik::FormatInputRange(range);
            SrcRangeFrom->setText(Text(texts.From));
            SrcRangeTo->setText(Text(texts.To));
            SrcRange->setText(Text(texts.Range));
        },
        [this] { return morvik::platform::StrToFloat(DisplGammaCorr->text()); }, &InputDynamicRange);
    Edit2->setText(Text(morvik::FormatSeconds(seconds)));
    ComputePsnr();
}

void TForm1::Button4Click() {
    // Every path checks for a loaded picture first; tone mapping needs one.
    if (ColourPlane.Width == 0) return;
    morvik::platform::TImage& image = *Image1;
    const double seconds =
        PlanesLook == morvik::TLook::Natural
            ? morvik::RenderNaturalPreview(NaturalLook(), ColourPlane, IntensityPlane, FilterObject, image.Picture)
            : morvik::RenderPreview(FilterObject, ColourPlane, IntensityPlane, MantiukColorCorrect->isChecked(),
                                    image.Picture, &RenderTiles);
    Edit3->setText(Text(morvik::FormatSeconds(seconds)));
    // In the fit view the control keeps the size the fit gave it and the picture is scaled.
    if (!CheckBoxFit->isChecked()) image.resize(image.ShownSize());
    image.update();
}

double TForm1::ComputePsnr() {
    const morvik::TPsnrResult result = morvik::ComputePsnr(ReferencePlane, FilterObject.Filtered);
    if (!result.Compared) return 0;
    LastPsnr = result.Psnr;
    EditPSNR->setText(Text(morvik::FormatPsnr(result.Psnr)));
    return result.Range;
}

void TForm1::ButtonUpdatePreviewClick() {
    if (IntensityPlane.Width == 0) return;
    Button9Click();
    Button4Click();
}

void TForm1::AutoPreview(bool refilter) {
    if (!CheckBoxAutoPreview->isChecked() || IntensityPlane.Width == 0) return;
    SkipNextErase = true;
    if (refilter) Button9Click();
    Button4Click();
}

void TForm1::AutoPreviewRender() { AutoPreview(false); }

void TForm1::AutoPreviewRefilter() { AutoPreview(true); }

void TForm1::TrackBarChange(std::string_view name) {
    // A change that arrives while another track-bar handler is processing messages is dropped:
    // the bar shows its new position, the parameter keeps its value until the bar moves again.
    if (ParameterBusy) return;
    const TParameterGuard guard;
    const std::size_t index = TrackBarIndex(name);
    const morvik::TTrackBarInfo& info = morvik::TrackBars[index];
    const int position = TrackBarControls[index]->value();
    info.Apply(FilterObject, position);
    AppliedPositions[index] = position;
    if (info.Text != nullptr && TrackBarTexts[index] != nullptr)
        TrackBarTexts[index]->setText(Text(ChosenLook() == morvik::TLook::Natural
                                               ? morvik::BarText(info, morvik::TLook::Natural, position)
                                               : info.Text(FilterObject, position)));
    if (info.Path == morvik::TPreviewPath::Refilter)
        AutoPreviewRefilter();
    else
        AutoPreviewRender();
    // Paint the new preview and let the bar movements queued during the render through; their
    // handlers find the guard set.
    QCoreApplication::processEvents();
}

void TForm1::TrackBarRadiusChange() { TrackBarChange("TrackBarRadius"); }
void TForm1::TrackBarIntensRadiusChange() { TrackBarChange("TrackBarIntensRadius"); }
void TForm1::TrackBarStrengthChange() { TrackBarChange("TrackBarStrength"); }
void TForm1::TrackBarGammaChange() { TrackBarChange("TrackBarGamma"); }
void TForm1::TrackBarRDChange() { TrackBarChange("TrackBarRD"); }
void TForm1::TrackBarGDChange() { TrackBarChange("TrackBarGD"); }
void TForm1::TrackBarBDChange() { TrackBarChange("TrackBarBD"); }
void TForm1::TrackBarSDChange() { TrackBarChange("TrackBarSD"); }
void TForm1::TrackBarRLChange() { TrackBarChange("TrackBarRL"); }
void TForm1::TrackBarGLChange() { TrackBarChange("TrackBarGL"); }
void TForm1::TrackBarBLChange() { TrackBarChange("TrackBarBL"); }
void TForm1::TrackBarSLChange() { TrackBarChange("TrackBarSL"); }

// A bar fires its change handler only when its position actually changes, so a bar already at
// 50 keeps whatever its field holds.
void TForm1::Button11Click() {
    for (QSlider* bar : {TrackBarRD, TrackBarGD, TrackBarBD, TrackBarSD}) bar->setValue(50);
}

void TForm1::Button12Click() {
    for (QSlider* bar : {TrackBarRL, TrackBarGL, TrackBarBL, TrackBarSL}) bar->setValue(50);
}

// The switch's state reaches the tone mapper at the render.
void TForm1::MantiukColorCorrectClick() { AutoPreviewRender(); }

// ---- Load flow -----------------------------------------------------------------------------

void TForm1::ButtonOpenJpgsClick() {
    const float step = morvik::ClampExposureStep(ReadFloat(ExpDiff));
    const float gamma = morvik::ClampCameraGamma(ReadFloat(InputGammaCorr));
    std::vector<std::string> names;
    for (const QLineEdit* field : {Edit4, Edit5, Edit6, Edit7})
        if (!field->text().isEmpty()) names.push_back(FileNameOf(field->text()));
    if (const std::int32_t result = LoadPlanes(ChosenLook(), names, step, gamma); result != 0) {
        ShowLoadError(names, result);
        return;
    }
    ButtonUpdatePreviewClick();
}

// The box's text is the one the load has always shown; a second line says which file was
// refused and why.
void TForm1::ShowLoadError(const std::vector<std::string>& names, std::int32_t result) {
    std::vector<morvik::app::TPictureSize> sizes;
    for (const std::string& name : names) {
        morvik::TJpegInfo info;
        morvik::ReadJpegInfo(name, info);
        sizes.push_back({info.Width, info.Height});
    }
    morvik::platform::TMessageBoxRequest box{QStringLiteral("Error loading JPG images"), QStringLiteral("Error"),
                                             false, nullptr, {}};
    box.Detail = QString::fromLocal8Bit(morvik::app::LoadErrorDetail(names, sizes, result));
    morvik::platform::ShowMessageBox(box);
}

std::int32_t TForm1::LoadPlanes(morvik::TLook look, const std::vector<std::string>& names, float step, float gamma) {
    std::int32_t result = 0;
    morvik::TNaturalMergeReport report;
    const morvik::TResponseKind response = ChosenResponse();
    std::vector<int> ranks;
    const bool align = ChosenAlign();
    const bool deghost = ChosenDeghost();
    morvik::TAlignReport alignment;
    morvik::TGhostReport ghosts;
    const auto load = [&] {
        RenderTiles.Forget();
        if (look == morvik::TLook::Natural)
            result = morvik::LoadNatural(names, step, gamma, ColourPlane, IntensityPlane, report, response, align,
                                         deghost);
        else
            result = morvik::LoadExposures(names, step, gamma, ColourPlane, IntensityPlane, &ranks,
                                           align ? &alignment : nullptr, deghost ? &ghosts : nullptr);
    };
    morvik::TJpegInfo first;
    if (!names.empty() && morvik::ReadJpegInfo(names[0], first) &&
        std::int64_t(first.Width) * first.Height > LoadProgressPixels) {
        // A large picture takes seconds to decode and merge: the window says that it is busy.
        morvik::TWorkProgress progress;
        morvik::app::RunLongWork({this, QStringLiteral("Loading the exposures..."), false}, progress, load);
    } else {
        load();
    }
    if (result == 0 && look == morvik::TLook::Natural) NaturalReport = report;
    if (result != 0) return result;
    PlanesLook = look;
    LoadedNames = names;
    LoadedStep = step;
    LoadedCameraGamma = gamma;
    LoadedResponse = response;
    LoadedAlign = align;
    AlignReport = look == morvik::TLook::Natural ? report.Alignment : alignment;
    LoadedDeghost = deghost;
    GhostReport = look == morvik::TLook::Natural ? report.Ghosts : ghosts;
    // Which exposures and which response the natural load used, fallbacks included, and what the
    // alignment did; in the specified look, a warning when the files' EXIF data order them
    // otherwise than their brightness (the brightness order is the one used).
    QString status;
    if (look == morvik::TLook::Natural) {
        status = Text(morvik::NaturalStatusText(NaturalReport));
    } else {
        std::string text = align ? morvik::AlignmentText(AlignReport) : std::string();
        if (deghost) text += (text.empty() ? "" : "; ") + morvik::GhostText(GhostReport);
        const std::string warning = morvik::OrderWarning(morvik::ReadBracketExposures(names), ranks, names);
        if (!warning.empty()) text += (text.empty() ? "" : "; ") + warning;
        status = Text(text);
    }
    NaturalStatus->setText(status);
    NaturalStatus->setToolTip(status);
    return 0;
}

morvik::TLook TForm1::ChosenLook() const {
    return CheckNatural->isChecked() ? morvik::TLook::Natural : morvik::TLook::Specified;
}

morvik::TResponseKind TForm1::ChosenResponse() const {
    return CheckCalibrate->isChecked() ? morvik::TResponseKind::Calibrated : morvik::TResponseKind::CameraGamma;
}

bool TForm1::ChosenAlign() const { return CheckAlign->isChecked(); }

bool TForm1::ChosenDeghost() const { return CheckDeghost->isChecked(); }

void TForm1::CheckAlignClick() {
    if (IntensityPlane.Width == 0 || LoadedAlign == ChosenAlign()) return;
    MergeLoadedAgain();
}

void TForm1::CheckDeghostClick() {
    if (IntensityPlane.Width == 0 || LoadedDeghost == ChosenDeghost()) return;
    MergeLoadedAgain();
}

void TForm1::MergeLoadedAgain() {
    if (const std::int32_t result = LoadPlanes(PlanesLook, LoadedNames, LoadedStep, LoadedCameraGamma); result != 0) {
        ShowLoadError(LoadedNames, result);
        return;
    }
    ButtonUpdatePreviewClick();
}

void TForm1::CheckCalibrateClick() {
    if (IntensityPlane.Width == 0 || PlanesLook != morvik::TLook::Natural || LoadedResponse == ChosenResponse()) return;
    if (const std::int32_t result = LoadPlanes(PlanesLook, LoadedNames, LoadedStep, LoadedCameraGamma); result != 0) {
        ShowLoadError(LoadedNames, result);
        return;
    }
    ButtonUpdatePreviewClick();
}

morvik::TNaturalLook TForm1::NaturalLook() const {
    return morvik::NaturalLookAt(AppliedPositions, morvik::NaturalContrastOf(NaturalReport));
}

void TForm1::CheckNaturalClick() {
    const morvik::TLook look = ChosenLook();
    // The texts beside the bars say what the bars stand for in the chosen look.
    for (std::size_t i = 0; i < morvik::TrackBars.size(); ++i)
        if (TrackBarTexts[i] != nullptr && morvik::TrackBars[i].Text != nullptr)
            TrackBarTexts[i]->setText(Text(morvik::BarText(morvik::TrackBars[i], look, AppliedPositions[i])));
    if (IntensityPlane.Width == 0) return;
    // The planes of the other look are not held: the loaded files are merged again.
    if (PlanesLook != look) {
        if (const std::int32_t result = LoadPlanes(look, LoadedNames, LoadedStep, LoadedCameraGamma); result != 0) {
            ShowLoadError(LoadedNames, result);
            return;
        }
    }
    ButtonUpdatePreviewClick();
}

void TForm1::ButtonOpenHDRClick() {
    morvik::platform::TFileDialogRequest request;
    request.Mode = morvik::platform::TFileDialogRequest::Open;
    request.Owner = this;
    request.Filters = QStringList{QStringLiteral("HDR files (*.hdr)")};
    request.DefaultSuffix = QStringLiteral("hdr");
    request.FileMustExist = true;
    const std::optional<QString> name = morvik::platform::ExecuteFileDialog(request);
    if (!name) return;
    Edit1->setText(*name);
    Button2Click();
    ButtonUpdatePreviewClick();
}

void TForm1::Button2Click() {}

// ---- View operations -----------------------------------------------------------------------

void TForm1::CheckBoxFitClick() {
    morvik::platform::TImage& image = *Image1;
    if (CheckBoxFit->isChecked()) {
        image.resize(FinalScrollBox->width() - 19, FinalScrollBox->height() - 19);
        image.setStretch(true);
        image.Anchors |= akRight | akBottom;
    } else {
        image.setStretch(false);
        image.resize(image.ShownSize());
        image.Anchors &= ~(akRight | akBottom);
    }
    // Widen and narrow the box by a pixel, so that it lays out its content anew.
    const QSize box = FinalScrollBox->size();
    FinalScrollBox->resize(box.width() + 1, box.height());
    FinalScrollBox->resize(box);
}

void TForm1::ButtonSubsampleClick() { SubsampleToFit(FinalScrollBox->width() - 4, FinalScrollBox->height() - 4); }

void TForm1::SubsampleToFit(int boxWidth, int boxHeight) {
    int newWidth = 0, newHeight = 0;
    if (!morvik::SubsampleSize(ColourPlane.Width, ColourPlane.Height, boxWidth, boxHeight, newWidth, newHeight))
        return;
    RenderTiles.Forget();
    morvik::SubsamplePlanes(ColourPlane, IntensityPlane, newWidth, newHeight);
    ButtonUpdatePreviewClick();
}

void TForm1::ButtonTurnLeftClick() {
    RenderTiles.Forget();
    morvik::TurnPlanes(ColourPlane, IntensityPlane, true);
    ButtonUpdatePreviewClick();
}

void TForm1::ButtonTurnRightClick() {
    RenderTiles.Forget();
    morvik::TurnPlanes(ColourPlane, IntensityPlane, false);
    ButtonUpdatePreviewClick();
}

// ---- Saving --------------------------------------------------------------------------------

void TForm1::ButtonSaveClick() {
    if (Image1->Picture.Width == 0) return;
    // A typed name without an extension gets the one of the chosen file type (".jpg" unless
    // "Bitmaps" was chosen); then the name alone decides the format: ".bmp" exactly gives a
    // BMP, anything else a JPEG.
    const std::optional<TSaveChoice> choice =
        ChooseSaveFile({QStringLiteral("JPEG (*.jpg)"), QStringLiteral("Bitmaps (*.bmp)")}, QStringLiteral("jpg"));
    if (!choice) return;
    const std::string name = morvik::app::WithDefaultSuffix(choice->Name, choice->Suffix);
    SaveFolder = QFileInfo(QFile::decodeName(QByteArray::fromStdString(name))).absolutePath();
    morvik::SavePicture(Image1->Picture, name);
}

std::optional<TForm1::TSaveChoice> TForm1::ChooseSaveFile(const QStringList& filters, const QString& defaultSuffix) {
    morvik::platform::TFileDialogRequest request;
    request.Mode = morvik::platform::TFileDialogRequest::Save;
    request.Owner = this;
    request.Filters = filters;
    request.DefaultSuffix = defaultSuffix;
    request.FileName = QStringLiteral("Image.") + defaultSuffix;
    request.OverwritePrompt = false;
    request.Folder = SaveFolder;
    const std::optional<morvik::platform::TFileDialogChoice> choice = morvik::platform::ChooseFiles(request);
    if (!choice || choice->Files.isEmpty()) return std::nullopt;
    std::string suffix = morvik::app::SuffixOfFilter(choice->Filter.toStdString());
    if (suffix.empty()) suffix = defaultSuffix.toStdString();
    return TSaveChoice{FileNameOf(choice->Files.first()), suffix};
}

void TForm1::ExportHdrClick() {
    if (IntensityPlane.Width == 0) return;
    const std::optional<TSaveChoice> choice = ChooseSaveFile(
        {QStringLiteral("OpenEXR (*.exr)"), QStringLiteral("Radiance RGBE (*.hdr)")}, QStringLiteral("exr"));
    if (!choice) return;
    std::string name = choice->Name;
    // A name that ends in neither HDR extension gets the chosen type's.
    if (!morvik::HdrFileFormatOf(name)) name += "." + choice->Suffix;
    SaveFolder = QFileInfo(QFile::decodeName(QByteArray::fromStdString(name))).absolutePath();
    const bool natural = PlanesLook == morvik::TLook::Natural;
    std::int32_t result = 0;
    morvik::TWorkProgress progress;
    morvik::app::RunLongWork({this, QStringLiteral("Exporting the radiance..."), false}, progress, [&] {
        result = morvik::ExportNaturalRadiance(LoadedNames, LoadedStep, LoadedCameraGamma, ChosenResponse(), name,
                                               natural ? &ColourPlane : nullptr, LoadedAlign);
    });
    if (result != 0) ShowLoadError(LoadedNames, result);
}

void TForm1::Button10Click() { morvik::SavePicture(Image1->Picture, "out.bmp"); }

// ---- Developer tools -----------------------------------------------------------------------

void TForm1::ButtonExactBilateralClick() {
    if (IntensityPlane.Width == 0) return;
    // The run takes seconds to minutes: it works on a thread of its own while a dialog shows
    // its progress. Cancelling the specified look's run leaves the filter, the reference and the
    // picture as they were; the natural look's exact base cannot be stopped and shows no Cancel.
    morvik::TWorkProgress progress;
    if (PlanesLook == morvik::TLook::Natural) {
        const morvik::TNaturalLook look = NaturalLook();
        double seconds = 0;
        morvik::app::RunLongWork({this, QStringLiteral("Computing the exact bilateral reference..."), false}, progress,
                                 [&] {
                                     const double t0 = morvik::ClockSeconds();
                                     morvik::NaturalExactBase(look, IntensityPlane, FilterObject);
                                     seconds = morvik::ClockSeconds() - t0;
                                 });
        Edit2->setText(Text(morvik::FormatSeconds(seconds)));
    } else {
        morvik::TExactRun run;
        if (!morvik::app::RunLongWork({this, QStringLiteral("Computing the exact bilateral reference..."), true},
                                      progress,
                                      [&] { morvik::RunExactReference(FilterObject, IntensityPlane, progress, run); }) ||
            !run.Completed)
            return;
        morvik::AdoptExactReference(FilterObject, IntensityPlane, run);
        Edit2->setText(Text(morvik::FormatSeconds(run.Seconds)));
    }
    ReferencePlane.CopyFrom(FilterObject.Filtered);
    Button4Click();
}

void TForm1::ButtonRefFileSaveClick() {
    if (ReferencePlane.Width == 0) return;
    morvik::SaveReferenceFile(FileNameOf(BilateralRefFilename->text()), ReferencePlane);
}

void TForm1::ButtonRefFileLoadClick() {
    if (!morvik::LoadReferenceFile(FileNameOf(BilateralRefFilename->text()), ReferencePlane)) return;
    morvik::TUniversalBmpBase<float>& filtered = FilterObject.Filtered;
    // A reference of another size is kept, but neither shown nor compared.
    if (ReferencePlane.Width != filtered.Width || ReferencePlane.Height != filtered.Height) return;
    std::memcpy(filtered.Data, ReferencePlane.Data, filtered.ByteCount());
    FilterObject.FilteredChanged();
    Button4Click();
}

void TForm1::DrawDifference(double range) {
    morvik::TBitmap24& picture = Image1->Picture;
    float relative = 0;
    if (!morvik::DrawDifference(ReferencePlane, FilterObject.Filtered, range, picture, relative)) return;
    // The legend's label, written into the picture's own bytes.
    QImage canvas(picture.Bytes.data(), picture.Width, picture.Height, picture.Stride, QImage::Format_BGR888);
    {
        QPainter painter(&canvas);
        painter.setFont(font());
        const QString label = Text(morvik::DifferenceLabel(relative));
        const QFontMetrics metrics = painter.fontMetrics();
        const QRect cell(picture.Width - morvik::LegendLabelLeftFromRight,
                         picture.Height - morvik::LegendLabelTopFromBottom, metrics.horizontalAdvance(label),
                         metrics.height());
        painter.fillRect(cell, Qt::white);
        painter.setPen(Qt::black);
        painter.drawText(cell, Qt::AlignLeft | Qt::AlignTop, label);
    }
    Image1->update();
}

void TForm1::ButtonshowDiffClick() { DrawDifference(ComputePsnr()); }

void TForm1::Button8Click() {
    const morvik::TUniversalBmpBase<float>& filtered = FilterObject.Filtered;
    if (filtered.Data == nullptr) return;
    if (!CheckBoxFit->isChecked()) Image1->resize(Image1->ShownSizeOf(filtered.Width, filtered.Height));
    morvik::DrawRawView(filtered, Image1->Picture);
    Image1->update();
}
