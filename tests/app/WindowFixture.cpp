/*
 * Gives each test its own temporary working folder and a freshly built, exposed window, and puts
 * the process back as it was afterwards. Hooks record message boxes and file dialog requests in
 * the fixture, and dialogs get DialogAnswer as their reply. Load drives the real button on sample
 * exposures, and the free functions copy planes, pictures and files into plain vectors that tests
 * can compare.
 */
#include "WindowFixture.h"

#include <fstream>
#include <iterator>

#include <QDir>
#include <QTest>

#include "SampleScene.h"

void WindowTest::SetUp() {
    ASSERT_TRUE(Folder.isValid());
    OldCurrent = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Folder.path()));
    // Installed before the form is built, so a box raised during construction is recorded too.
    OldBoxHook = morvik::platform::SetMessageBoxHook(
        [this](const morvik::platform::TMessageBoxRequest& request) { Boxes.push_back(request); });
    OldDialogHook = morvik::platform::SetFileDialogHook([this](const morvik::platform::TFileDialogRequest& request) {
        DialogRequests.push_back(request);
        return DialogAnswer;
    });
    // These flags live outside the form, so a value left by an earlier test would carry over.
    SkipNextErase = false;
    ParameterBusy = false;
    Form = std::make_unique<TTracingForm>();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    QCoreApplication::processEvents();
}

void WindowTest::TearDown() {
    // The form goes first, while the hooks that capture this fixture are still in place.
    Form.reset();
    morvik::platform::SetMessageBoxHook(std::move(OldBoxHook));
    morvik::platform::SetFileDialogHook(std::move(OldDialogHook));
    // Leaves the folder before Folder's destructor removes it.
    QDir::setCurrent(OldCurrent);
}

void WindowTest::WriteBracket(int width, int height) {
    morvik::WriteSampleBracket(Folder.path().toStdString(), width, height, 95);
}

void WindowTest::Load() {
    WriteBracket();
    Form->ButtonOpenJpgs->click();
    // A failed ASSERT returns from Load only; the calling test carries on.
    ASSERT_EQ(BoxTexts(Boxes), std::vector<std::string>{});
    ASSERT_EQ(Form->IntensityPlane.Width, SceneWidth);
    ASSERT_EQ(Form->Image1->Picture.Width, SceneWidth);
    Form->Trace.clear();
}

std::string WindowTest::Path(const std::string& name) const { return (Folder.path() + "/").toStdString() + name; }

std::vector<std::string> BoxTexts(const std::vector<morvik::platform::TMessageBoxRequest>& boxes) {
    std::vector<std::string> texts;
    for (const auto& box : boxes) texts.push_back(box.Text.toStdString());
    return texts;
}

std::vector<float> Values(const morvik::TUniversalBmpBase<float>& plane) {
    std::vector<float> values;
    for (int y = 0; y < plane.Height; ++y)
        for (int x = 0; x < plane.Width; ++x)
            for (int c = 0; c < plane.Channels; ++c) values.push_back(plane.Pixel(x, y)[c]);
    return values;
}

TPlaneCopy CopyOf(const morvik::TUniversalBmpBase<float>& plane) {
    return {plane.Width, plane.Height, plane.Channels, Values(plane)};
}

TPictureCopy CopyOf(const morvik::TBitmap24& picture) {
    return {picture.Width, picture.Height, std::vector<unsigned char>(picture.Bytes.begin(), picture.Bytes.end())};
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<unsigned char> ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
