// A shown main window in a fresh working folder, with the message box and the file dialogs
// answered by the test instead of a person.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QTemporaryDir>

#include "TForm1.h"
#include "output/Bitmap24.h"
#include "planes/UniversalBmp.h"
#include "platform/Dialogs.h"

// The window, recording which preview stage ran and whether SkipNextErase was armed when it
// started ("filter", "render armed", ...). BeforeRender runs at the start of every render and
// may throw, standing for a stage that fails.
class TTracingForm : public TForm1 {
public:
    std::vector<std::string> Trace;
    std::function<void()> BeforeRender;

    void Button9Click() override {
        Trace.push_back(SkipNextErase ? "filter armed" : "filter");
        TForm1::Button9Click();
    }
    void Button4Click() override {
        Trace.push_back(SkipNextErase ? "render armed" : "render");
        if (BeforeRender) BeforeRender();
        TForm1::Button4Click();
    }
};

using TTrace = std::vector<std::string>;

class WindowTest : public ::testing::Test {
protected:
    static constexpr int SceneWidth = 240;
    static constexpr int SceneHeight = 160;

    void SetUp() override;
    void TearDown() override;

    // Writes the three default exposures img_exp_1.jpg ... into the working folder.
    void WriteBracket(int width = SceneWidth, int height = SceneHeight);
    // Writes the bracket and clicks "Load"; the trace is cleared afterwards.
    void Load();

    TTracingForm& Window() { return *Form; }
    std::string Path(const std::string& name) const;

    std::unique_ptr<TTracingForm> Form;
    std::vector<morvik::platform::TMessageBoxRequest> Boxes;
    std::vector<morvik::platform::TFileDialogRequest> DialogRequests;
    std::optional<QString> DialogAnswer;  // what the next file dialog returns (nothing: cancel)

private:
    QTemporaryDir Folder;
    QString OldCurrent;
    morvik::platform::TMessageBoxHook OldBoxHook;
    morvik::platform::TFileDialogHook OldDialogHook;
};

// Texts of the message boxes shown.
std::vector<std::string> BoxTexts(const std::vector<morvik::platform::TMessageBoxRequest>& boxes);

// The values of a plane, row by row, whatever its strides.
std::vector<float> Values(const morvik::TUniversalBmpBase<float>& plane);

// Width, height and channels, then the values: equal exactly when two planes hold one picture.
struct TPlaneCopy {
    int Width = 0, Height = 0, Channels = 0;
    std::vector<float> Data;
    bool operator==(const TPlaneCopy&) const = default;
};
TPlaneCopy CopyOf(const morvik::TUniversalBmpBase<float>& plane);

struct TPictureCopy {
    int Width = 0, Height = 0;
    std::vector<unsigned char> Bytes;
    bool operator==(const TPictureCopy&) const = default;
};
TPictureCopy CopyOf(const morvik::TBitmap24& picture);

std::vector<unsigned char> ReadFile(const std::string& name);
void WriteFile(const std::string& name, const std::vector<unsigned char>& bytes);
