// What the window offers beside its laid-out controls: choosing exposures from the dialog, by a
// drop or on the command line; the commands and their shortcuts; the zoom; the saved name's
// extension from the chosen type; the load error's detail line; the remembered settings; and
// the exact reference run that can be cancelled.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fstream>
#include <sstream>

#include "PictureView.h"
#include "RunWindow.h"
#include "ExifFixtures.h"
#include "JpegFixtures.h"
#include "SettingsStore.h"
#include "WindowActions.h"
#include "WindowFixture.h"
#include "cli/CliMain.h"
#include "output/ImageWriters.h"
#include "pipeline/PreviewPipeline.h"
#include "platform/TImage.h"
#include "platform/TScrollBox.h"

using namespace morvik::platform;

namespace {

class WindowAdditionsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        OldChoiceHook = SetFileChoiceHook([this](const TFileDialogRequest& request) {
            DialogRequests.push_back(request);
            return ChoiceAnswer;
        });
    }
    void TearDown() override {
        SetFileChoiceHook(std::move(OldChoiceHook));
        WindowTest::TearDown();
    }

    QStringList Fields() {
        return {Window().Edit4->text(), Window().Edit5->text(), Window().Edit6->text(), Window().Edit7->text()};
    }
    QString Full(const std::string& name) { return QString::fromStdString(Path(name)); }

    // The written bracket again as exif_img_exp_1.jpg ..., with EXIF exposures of 1/den s at
    // f/2.8 ISO 100; their full paths.
    QStringList TaggedBracket(const std::uint32_t (&denominators)[3]) {
        QStringList tagged;
        for (int i = 0; i < 3; ++i) {
            const std::string name = "img_exp_" + std::to_string(i + 1) + ".jpg";
            const std::vector<unsigned char> bytes = morvik::test::WithExif(
                morvik::test::ReadBytes(Path(name)), morvik::test::CameraBlock(1, denominators[i], 28, 100));
            std::ofstream(Path("exif_" + name), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            tagged << Full("exif_" + name);
        }
        return tagged;
    }

    void Drop(QWidget* target, const QStringList& files) {
        QList<QUrl> urls;
        for (const QString& file : files) urls.push_back(QUrl::fromLocalFile(file));
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        EXPECT_TRUE(drop.isAccepted());
    }

    void Activate() {
        Window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
    }

    std::optional<TFileDialogChoice> ChoiceAnswer;

private:
    TFileChoiceHook OldChoiceHook;
};

const QStringList DefaultFields = {"img_exp_1.jpg", "img_exp_2.jpg", "img_exp_3.jpg", ""};

// ---- Choosing exposures ----------------------------------------------------------------------

TEST_F(WindowAdditionsTest, TheOpenDialogFillsTheFieldsWithFullPathsAndRemembersTheFolder) {
    WriteBracket();
    ChoiceAnswer = TFileDialogChoice{{Full("img_exp_3.jpg"), Full("img_exp_1.jpg"), Full("img_exp_2.jpg")}, {}};
    Window().OpenExposuresClick();
    ASSERT_EQ(DialogRequests.size(), 1u);
    const TFileDialogRequest& request = DialogRequests[0];
    EXPECT_EQ(request.Mode, TFileDialogRequest::Open);
    EXPECT_TRUE(request.MultipleFiles);
    EXPECT_TRUE(request.FileMustExist);
    EXPECT_TRUE(request.Filters.value(0).contains("*.jpg"));
    EXPECT_TRUE(request.Folder.isEmpty());  // a first run opens in the current folder
    EXPECT_EQ(Fields(), (QStringList{Full("img_exp_1.jpg"), Full("img_exp_2.jpg"), Full("img_exp_3.jpg"), ""}));
    EXPECT_TRUE(Boxes.empty());
    // The fields stay read-only; "Load" reads them as ever.
    for (const QLineEdit* field : {Window().Edit4, Window().Edit5, Window().Edit6, Window().Edit7})
        EXPECT_TRUE(field->isReadOnly());
    Window().ButtonOpenJpgs->click();
    EXPECT_EQ(Window().IntensityPlane.Width, SceneWidth);

    // The next dialog opens where the files were.
    ChoiceAnswer.reset();
    Window().OpenExposuresClick();
    ASSERT_EQ(DialogRequests.size(), 2u);
    EXPECT_EQ(QFileInfo(DialogRequests[1].Folder).canonicalFilePath(),
              QFileInfo(QString::fromStdString(Path(""))).canonicalFilePath());
    EXPECT_EQ(Fields()[0], Full("img_exp_1.jpg"));  // cancelled: nothing changed
}

// Files whose EXIF data all carry exposures fill the step they imply and show each file's
// exposure as its field's tool tip; a bracket without leaves the step as it was.
TEST_F(WindowAdditionsTest, ExifDataFillsTheStepAndTheToolTips) {
    WriteBracket();
    ChoiceAnswer = TFileDialogChoice{TaggedBracket({200, 50, 12}), {}};  // 1/12 s: not quite 4 times 1/50
    Window().OpenExposuresClick();
    EXPECT_EQ(Window().ExpDiff->text(), "4.08");  // (4 + 4.17) / 2, to two decimals
    EXPECT_EQ(Window().Edit4->toolTip(), QString::fromUtf8("1/200 s f/2.8 ISO 100 (\u22122.0 EV)"));
    EXPECT_EQ(Window().Edit5->toolTip(), QString::fromUtf8("1/50 s f/2.8 ISO 100 (0.0 EV)"));
    EXPECT_EQ(Window().Edit6->toolTip(), QString::fromUtf8("1/12 s f/2.8 ISO 100 (+2.1 EV)"));
    EXPECT_TRUE(Boxes.empty());

    // Files without EXIF data: the step stays as typed, the tool tips go.
    Window().ExpDiff->setText("2.5");
    ChoiceAnswer = TFileDialogChoice{{Full("img_exp_1.jpg"), Full("img_exp_2.jpg")}, {}};
    Window().OpenExposuresClick();
    EXPECT_EQ(Window().ExpDiff->text(), "2.5");
    EXPECT_EQ(Window().Edit4->toolTip(), "");
}

// EXIF data that orders the files otherwise than their brightness: the load goes on in the
// brightness order, and the line beside the load settings says so.
TEST_F(WindowAdditionsTest, ExifOrderAgainstBrightnessIsAWarning) {
    WriteBracket();
    Load();
    const TPictureCopy plain = CopyOf(Window().Image1->Picture);
    ASSERT_TRUE(Window().OpenExposureFiles(TaggedBracket({12, 50, 200})));  // the darkest claims the longest time
    Window().ExpDiff->setText("2.0");
    Window().ButtonOpenJpgs->click();
    const std::string status = Window().NaturalStatus->text().toStdString();
    EXPECT_NE(status.find("the exposure metadata orders the files"), std::string::npos) << status;
    EXPECT_NE(status.find("the brightness order is used"), std::string::npos) << status;
    EXPECT_EQ(CopyOf(Window().Image1->Picture), plain);  // the same picture as without the data
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(WindowAdditionsTest, TooManyFilesOrANonJpegGetOneMessageAndChangeNothing) {
    WriteBracket();
    WriteFile("notes.jpg", {'t', 'e', 'x', 't'});
    QDir().mkdir("folder");
    const QStringList five = {Full("img_exp_1.jpg"), Full("img_exp_2.jpg"), Full("img_exp_3.jpg"), Full("img_exp_1.jpg"),
                              Full("img_exp_2.jpg")};
    const QStringList cases[] = {five, {Full("img_exp_1.jpg"), Full("notes.jpg")}, {Full("folder")}};
    for (const QStringList& files : cases) {
        SCOPED_TRACE(files.join(' ').toStdString());
        Boxes.clear();
        ChoiceAnswer = TFileDialogChoice{files, {}};
        Window().OpenExposuresClick();
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Caption, "Open exposures");
        EXPECT_EQ(Boxes[0].Owner, &Window());
        EXPECT_EQ(Fields(), DefaultFields);
    }
    EXPECT_TRUE(BoxTexts(Boxes)[0].find("is a folder") != std::string::npos);
}

TEST_F(WindowAdditionsTest, DroppedFilesFillTheFieldsAndADroppedFolderIsRefused) {
    WriteBracket();
    Drop(&Window(), {Full("img_exp_2.jpg"), Full("img_exp_1.jpg")});
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(Fields(), (QStringList{Full("img_exp_1.jpg"), Full("img_exp_2.jpg"), "", ""}));

    // Onto a typed field: exposures for the window, not text for the field.
    Drop(Window().ExpDiff, {Full("img_exp_3.jpg")});
    EXPECT_EQ(Window().ExpDiff->text(), "2.0");
    EXPECT_EQ(Fields(), (QStringList{Full("img_exp_3.jpg"), "", "", ""}));

    QDir().mkdir("bracket");
    Drop(&Window(), {Full("bracket")});
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].Text.indexOf("is a folder"), -1) << Boxes[0].Text.toStdString();
    EXPECT_EQ(Fields(), (QStringList{Full("img_exp_3.jpg"), "", "", ""}));
}

TEST_F(WindowAdditionsTest, CommandLineFilesFillTheFieldsAndLoad) {
    EXPECT_EQ(morvik::app::ExposureFileArguments({"morvik-hdr", "a.jpg", "--look", "b.jpg", "--", "-c.jpg"}),
              (QStringList{"a.jpg", "b.jpg", "-c.jpg"}));
    WriteBracket();
    Window().OpenFromCommandLine({"img_exp_1.jpg", "img_exp_2.jpg", "img_exp_3.jpg"});
    EXPECT_TRUE(Boxes.empty()) << BoxTexts(Boxes)[0];
    EXPECT_EQ(Fields(), (QStringList{Full("img_exp_1.jpg"), Full("img_exp_2.jpg"), Full("img_exp_3.jpg"), ""}));
    EXPECT_EQ(Window().IntensityPlane.Width, SceneWidth);
    EXPECT_EQ(Window().Image1->Picture.Width, SceneWidth);
    EXPECT_EQ(Window().Trace, (TTrace{"filter", "render"}));

    // Refused files: the message, no load.
    Window().Trace.clear();
    Window().OpenFromCommandLine({"missing.jpg"});
    EXPECT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Window().Trace, TTrace{});
}

// ---- Commands and shortcuts ------------------------------------------------------------------

TEST_F(WindowAdditionsTest, ShortcutsRunTheHandlers) {
    Load();
    Activate();
    ChoiceAnswer.reset();
    QTest::keyClick(&Window(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(DialogRequests.size(), 1u);
    EXPECT_TRUE(DialogRequests[0].MultipleFiles);

    QTest::keyClick(&Window(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(DialogRequests.size(), 2u);
    EXPECT_EQ(DialogRequests[1].Mode, TFileDialogRequest::Save);

    // Export asks for the HDR file's name.
    EXPECT_EQ(Window().Actions->ExportHdr->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
    QTest::keyClick(&Window(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(DialogRequests.size(), 3u);
    EXPECT_EQ(DialogRequests[2].Filters.value(0), "OpenEXR (*.exr)");

    QTest::keyClick(&Window(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(Window().CheckBoxFit->isChecked());
    EXPECT_TRUE(Window().Image1->Stretch());
    QTest::keyClick(&Window(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(Window().CheckBoxFit->isChecked());

    Window().Trace.clear();
    QTest::keyClick(&Window(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(Window().IntensityPlane.Width, SceneHeight);
    EXPECT_EQ(Window().Trace, (TTrace{"filter", "render"}));
    QTest::keyClick(&Window(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(Window().IntensityPlane.Width, SceneWidth);

    QTest::keyClick(&Window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(Window().isVisible());
}

TEST_F(WindowAdditionsTest, TheContextMenuListsEveryCommandAndShowsThePanels) {
    morvik::app::TWindowActions& actions = *Window().Actions;
    QStringList texts;
    for (QAction* action : actions.Menu->actions()) texts.push_back(action->text());
    for (QAction* action : actions.ViewMenu->actions()) texts.push_back(action->text());
    for (const char* expected : {"Open exposures...", "Save image...", "Export HDR...", "Fit in window",
                                 "Subsample to fit", "Turn left", "Turn right", "Show settings",
                                 "Show developer's tools", "Quit", "Zoom in", "Zoom out", "Actual size (100 %)"})
        EXPECT_TRUE(texts.contains(expected)) << expected;
    EXPECT_EQ(Window().FinalScrollBox->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(actions.OpenExposures->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(actions.SaveImage->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(actions.Quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    actions.ShowSettings->trigger();
    EXPECT_TRUE(Window().Panel2->isVisible());
    EXPECT_TRUE(Window().ButtonSave->isHidden());  // the laid-out button stays as it is
    actions.ShowDeveloperTools->trigger();
    EXPECT_TRUE(Window().GroupBoxMeter->isVisible());
    actions.ShowSettings->trigger();
    EXPECT_FALSE(Window().Panel2->isVisible());

    // Subsampling from the menu runs the laid-out operation.
    Load();
    actions.SubsampleToFit->trigger();
    EXPECT_EQ(Window().Trace, TTrace{});  // the picture already fits: nothing to do
}

// ---- Zoom ------------------------------------------------------------------------------------

TEST_F(WindowAdditionsTest, ZoomStepsSizeThePictureAndFitTurnsOff) {
    Activate();
    TImage& image = *Window().Image1;
    // Nothing shown: the control keeps its laid-out size, the zoom waits for the picture.
    QTest::keyClick(&Window(), Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(image.size(), QSize(65, 65));
    Load();
    EXPECT_EQ(image.size(), QSize(360, 240));
    QTest::keyClick(&Window(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(image.size(), QSize(SceneWidth, SceneHeight));  // 100 %: as the renderer sizes it

    QTest::keyClick(&Window(), Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(Window().View->Zoom(), 1.5);
    EXPECT_EQ(image.size(), QSize(360, 240));
    QTest::keyClick(&Window(), Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(&Window(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(image.size(), QSize(160, 107));
    // A new render keeps the zoom.
    Window().ButtonUpdatePreviewClick();
    EXPECT_EQ(image.size(), QSize(160, 107));
    QTest::keyClick(&Window(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(image.size(), QSize(SceneWidth, SceneHeight));

    // From the fitted view, zooming in goes to the rung above the fit's scale.
    Window().CheckBoxFit->setChecked(true);
    const double fit = Window().View->FitZoom();
    EXPECT_NEAR(fit, 563.0 / 160, 0.01);  // a 240 x 160 picture in a 915 x 563 control
    QTest::keyClick(&Window(), Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_FALSE(Window().CheckBoxFit->isChecked());
    EXPECT_EQ(Window().View->Zoom(), 4.0);
    EXPECT_EQ(image.size(), QSize(960, 640));
}

TEST_F(WindowAdditionsTest, ControlWheelZoomsAndShiftWheelScrollsSideways) {
    Load();
    QWidget* viewport = Window().FinalScrollBox->viewport();
    const QPointF at(100, 100);
    // Over the picture: the control leaves the wheel to the picture area.
    QWheelEvent overPicture(at, Window().Image1->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                            Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Window().Image1, &overPicture);
    EXPECT_EQ(Window().View->Zoom(), 1.5);
    QWheelEvent in(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                   Qt::NoScrollPhase, false);
    for (int i = 0; i < 4; ++i) {
        QWheelEvent again(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &again);
    }
    EXPECT_EQ(Window().View->Zoom(), 8.0);
    QCoreApplication::processEvents();
    QScrollBar* horizontal = Window().FinalScrollBox->horizontalScrollBar();
    QScrollBar* vertical = Window().FinalScrollBox->verticalScrollBar();
    ASSERT_GT(horizontal->maximum(), 0);
    horizontal->setValue(500);
    vertical->setValue(300);
    QWheelEvent sideways(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::ShiftModifier,
                         Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &sideways);
    EXPECT_GT(horizontal->value(), 500);
    EXPECT_EQ(vertical->value(), 300);

    QWheelEvent out(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::ControlModifier,
                    Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &out);
    EXPECT_EQ(Window().View->Zoom(), 4.0);
}

// ---- Saving, the load error --------------------------------------------------------------------

TEST_F(WindowAdditionsTest, ANameWithoutExtensionGetsTheChosenType) {
    Load();
    const morvik::TBitmap24& picture = Window().Image1->Picture;
    struct TCase {
        const char* Typed;
        const char* Filter;
        const char* Written;
        bool Bmp;
    };
    const TCase cases[] = {
        {"shot", "Bitmaps (*.bmp)", "shot.bmp", true},
        {"other", "JPEG (*.jpg)", "other.jpg", false},
        {"named.jpg", "Bitmaps (*.bmp)", "named.jpg", false},  // an extension decides as ever
        {"plain.BMP", "Bitmaps (*.bmp)", "plain.BMP", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        ChoiceAnswer = TFileDialogChoice{{Full(c.Typed)}, c.Filter};
        Window().ButtonSaveClick();
        EXPECT_EQ(ReadFile(Path(c.Written)), c.Bmp ? morvik::EncodeBmp(picture) : morvik::EncodeJpeg(picture));
        if (std::string(c.Typed) != c.Written) {
            EXPECT_FALSE(QFileInfo::exists(Full(c.Typed)));
        }
    }
    // The next save dialog opens in the folder of the last save.
    EXPECT_EQ(QFileInfo(DialogRequests.back().Folder).canonicalFilePath(),
              QFileInfo(QString::fromStdString(Path(""))).canonicalFilePath());
    EXPECT_EQ(DialogRequests.back().FileName, "Image.jpg");
}

// "Export HDR" writes the natural merge's radiance of the loaded files in either look: the very
// file the command line's --hdr writes; a name without an HDR extension gets the chosen type's.
TEST_F(WindowAdditionsTest, ExportHdrWritesWhatTheCommandLineWrites) {
    Load();
    std::ostringstream out, err;
    ASSERT_EQ(morvik::cli::RunCli({"img_exp_1.jpg", "img_exp_2.jpg", "img_exp_3.jpg", "--hdr", Path("cli.exr")}, out, err),
              0)
        << err.str();
    ChoiceAnswer = TFileDialogChoice{{Full("specified")}, "OpenEXR (*.exr)"};
    Window().Actions->ExportHdr->trigger();
    EXPECT_EQ(ReadFile(Path("specified.exr")), ReadFile(Path("cli.exr")));

    Window().CheckNatural->setChecked(true);
    ChoiceAnswer = TFileDialogChoice{{Full("natural.exr")}, "Radiance RGBE (*.hdr)"};
    Window().Actions->ExportHdr->trigger();
    EXPECT_EQ(ReadFile(Path("natural.exr")), ReadFile(Path("cli.exr")));
    ChoiceAnswer = TFileDialogChoice{{Full("natural")}, "Radiance RGBE (*.hdr)"};
    Window().Actions->ExportHdr->trigger();
    const std::vector<unsigned char> rgbe = ReadFile(Path("natural.hdr"));
    EXPECT_EQ(std::string(rgbe.begin(), rgbe.begin() + std::min<std::size_t>(rgbe.size(), 11)), "#?RADIANCE\n");
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(WindowAdditionsTest, TheLoadErrorKeepsItsTextAndNamesTheFileAndTheSizes) {
    WriteBracket();
    morvik::TBitmap24 small;
    small.SetSize(16, 12);
    morvik::WriteFileBytes("img_exp_2.jpg", morvik::EncodeJpeg(small));
    Window().ButtonOpenJpgs->click();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Error loading JPG images");
    EXPECT_EQ(Boxes[0].Caption, "Error");
    EXPECT_EQ(Boxes[0].Detail, "\"img_exp_2.jpg\" is 16 x 12 pixels, but \"img_exp_1.jpg\" is 240 x 160.");
}

// ---- Settings ----------------------------------------------------------------------------------

// The settings live in a scratch folder for the test, never in the user's.
class SettingsTest : public WindowAdditionsTest {
protected:
    void SetUp() override {
        WindowAdditionsTest::SetUp();
        ASSERT_TRUE(Scratch.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Scratch.path());
    }
    QTemporaryDir Scratch;
};

TEST_F(SettingsTest, AFirstRunStartsAsLaidOutAndASecondAsLeft) {
    {
        TForm1 first;
        morvik::app::TSettingsStore store;
        EXPECT_TRUE(store.Settings().fileName().startsWith(Scratch.path()));
        EXPECT_TRUE(store.Settings().allKeys().isEmpty());
        store.Restore(first);
        EXPECT_EQ(first.size(), QSize(955, 790));
        EXPECT_TRUE(first.ExposureFolder.isEmpty());
        EXPECT_TRUE(first.SaveFolder.isEmpty());
        EXPECT_EQ(first.Edit4->text(), "img_exp_1.jpg");

        EXPECT_FALSE(first.CheckNatural->isChecked());
        EXPECT_TRUE(first.CheckCalibrate->isChecked());

        first.resize(1010, 820);
        first.CheckNatural->setChecked(true);
        first.CheckCalibrate->setChecked(false);
        first.ExposureFolder = "/photos/brackets";
        first.SaveFolder = "/photos/out";
        store.Store(first);
    }
    TForm1 second;
    morvik::app::TSettingsStore store;
    store.Restore(second);
    EXPECT_EQ(second.size(), QSize(1010, 820));
    EXPECT_EQ(second.ExposureFolder, "/photos/brackets");
    EXPECT_EQ(second.SaveFolder, "/photos/out");
    EXPECT_TRUE(second.CheckNatural->isChecked());
    EXPECT_FALSE(second.CheckCalibrate->isChecked());
    // Only the remembered things differ from the layout.
    EXPECT_EQ(second.Edit4->text(), "img_exp_1.jpg");
    EXPECT_EQ(second.ExpDiff->text(), "2.0");
}

// ---- The exact reference run ---------------------------------------------------------------------

TEST_F(WindowAdditionsTest, CancellingTheExactRunLeavesReferenceAndPictureAsTheyWere) {
    Load();
    Window().ButtonExactBilateralClick();  // a first reference, run to its end
    ASSERT_EQ(Window().ReferencePlane.Width, SceneWidth);
    const TPlaneCopy reference = CopyOf(Window().ReferencePlane);
    Window().ButtonUpdatePreviewClick();  // the fast filter's picture again
    const TPlaneCopy filtered = CopyOf(Window().FilterObject.Filtered);
    const TPictureCopy picture = CopyOf(Window().Image1->Picture);
    const QString time = Window().Edit2->text();
    Window().Trace.clear();

    bool cancelled = false;
    Activate();
    QTimer::singleShot(0, &Window(), [&] {
        // While the run works, the window takes no input: neither a click on "Load" nor a
        // shortcut reaches a handler.
        QTest::mouseClick(Window().ButtonOpenJpgs, Qt::LeftButton);
        QTest::keyClick(&Window(), Qt::Key_O, Qt::ControlModifier);
        EXPECT_TRUE(DialogRequests.empty());
        auto* dialog = Window().findChild<QProgressDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        auto* cancel = dialog->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), "Cancel");
        cancel->click();
        cancelled = true;
    });
    Window().ButtonExactBilateral->click();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(CopyOf(Window().ReferencePlane), reference);
    EXPECT_EQ(CopyOf(Window().FilterObject.Filtered), filtered);
    EXPECT_EQ(CopyOf(Window().Image1->Picture), picture);
    EXPECT_EQ(Window().Edit2->text(), time);
    EXPECT_EQ(Window().Trace, TTrace{});
    EXPECT_EQ(Window().findChild<QProgressDialog*>(), nullptr);
}

TEST_F(WindowAdditionsTest, ALargeLoadRunsBesideTheWindowAndGivesTheSamePicture) {
    // 2600 x 1600 is 4.2 megapixels, above the size at which the load shows that it is busy.
    WriteBracket(2600, 1600);
    morvik::TUniversalBmpBase<float> colour, intensity;
    const std::vector<std::string> names = {"img_exp_1.jpg", "img_exp_2.jpg", "img_exp_3.jpg"};
    ASSERT_EQ(morvik::LoadExposures(names, 2.0f, 3.3f, colour, intensity), 0);
    Window().ButtonOpenJpgs->click();
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(CopyOf(Window().IntensityPlane), CopyOf(intensity));
    EXPECT_EQ(CopyOf(Window().ColourPlane), CopyOf(colour));
    EXPECT_EQ(Window().Image1->Picture.Width, 2600);
    EXPECT_EQ(Window().findChild<QProgressDialog*>(), nullptr);
}

}  // namespace
