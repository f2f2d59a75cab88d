// The platform layer: text-to-float conversion, the exception report at the connections, and
// where the image control draws its picture.
#include <new>
#include <stdexcept>

#include <QLocale>
#include <QPushButton>

#include "WindowFixture.h"
#include "platform/ExceptionReport.h"
#include "platform/TImage.h"
#include "platform/TextToFloat.h"

using namespace morvik::platform;

namespace {

// Checks three parts of the platform layer apart from loading and rendering: number parsing, the
// exception report and the image control's placement. The parsing tests depend on the process-wide
// default locale, so each sets it through a scope object that puts the former one back on leaving,
// even when an assertion ends the test early. The exception test needs the window fixture because
// reports are collected in Boxes.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(Saved); }

private:
    // A default-constructed QLocale copies the current default. Members are initialised before the
    // constructor's body, so this holds the former locale, not the new one.
    QLocale Saved;
};

TEST(StrToFloat, ReadsNumbersAndRejectsEverythingElse) {
    const LocaleScope english{QLocale(QLocale::English, QLocale::UnitedStates)};
    const std::pair<const char*, double> numbers[] = {
        {"2.0", 2.0}, {" 3.3 ", 3.3}, {"-0.5", -0.5}, {"1e3", 1000.0}, {"12", 12.0}};
    for (const auto& [text, value] : numbers) EXPECT_EQ(StrToFloat(text), value) << text;

    // In this locale the comma groups thousands, yet "1,000.5" is rejected just like "1,5": group
    // separators are not accepted.
    for (const char* text : {"abc", "", "2.0x", "1,5", "1,000.5"}) {
        SCOPED_TRACE(text);
        try {
            // The exception is caught by hand because its text is checked too; it quotes the input
            // unchanged, so an empty input gives a pair of quotes with nothing between.
            StrToFloat(text);
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid floating point value");
        }
    }
}

// Where the decimal separator is a comma, both "2,5" and the window's own "2.0" are read.
TEST(StrToFloat, AcceptsTheLocalesSeparatorAndThePoint) {
    const LocaleScope german{QLocale(QLocale::German, QLocale::Germany)};
    EXPECT_EQ(StrToFloat("2,5"), 2.5);
    EXPECT_EQ(StrToFloat("2.0"), 2.0);
    // The German grouping point is refused as well, although both the point and the comma are
    // accepted as decimal separators.
    EXPECT_THROW(StrToFloat("1.000,5"), EConvertError);
    EXPECT_THROW(StrToFloat("x"), EConvertError);
}

TEST_F(WindowTest, ExceptionsEscapingAHandlerAreReportedAndTheWindowCarriesOn) {
    QPushButton button;
    int runs = 0;
    int what = 0;
    // The handler captures what by reference, so the one connection behaves differently on each
    // click of the loop below.
    BindHandler(&button, &QPushButton::clicked, &button, [&] {
        ++runs;
        switch (what) {
            case 0: throw std::runtime_error("Cannot open file x.jpg");
            // A thrown value that is no std::exception has no message to show, so its box has an
            // empty text.
            case 1: throw 42;
            case 2: throw std::bad_alloc();
            default: break;
        }
    });
    // The fourth click throws nothing and adds no box: four runs, three reports. It also shows
    // that the connection survives the exceptions before it.
    for (what = 0; what < 4; ++what) button.click();
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(BoxTexts(Boxes), (std::vector<std::string>{"Cannot open file x.jpg", "", "Out of memory"}));
    for (const TMessageBoxRequest& box : Boxes) {
        EXPECT_TRUE(box.ErrorIcon);
        EXPECT_EQ(box.Caption, QCoreApplication::applicationName());
    }
}

TEST(TImage, DrawsPixelForPixelOrStretchedKeepingTheAspectRatio) {
    struct Case {
        int PictureW, PictureH, ControlW, ControlH;
        bool Center, Proportional, Stretch;
        QRect Expected;
    };
    // With Stretch and Proportional the smaller of the two ratios scales both sides. For 50 x 25
    // in 300 x 100 the ratios are 6 and 4, so the picture becomes 200 x 100 and centring leaves
    // (300 - 200) / 2 = 50 on the left.
    const Case cases[] = {
        {200, 100, 200, 100, true, true, false, {0, 0, 200, 100}},
        {100, 50, 200, 100, true, true, false, {50, 25, 100, 50}},    // smaller: centred
        {100, 50, 200, 100, false, true, false, {0, 0, 100, 50}},
        {200, 100, 100, 100, true, true, true, {0, 25, 100, 50}},     // wide picture, square control
        {100, 200, 100, 100, true, true, true, {25, 0, 50, 100}},     // tall picture
        {50, 25, 300, 100, true, true, true, {50, 0, 200, 100}},      // enlarged to the height
        {200, 100, 100, 100, true, false, true, {0, 0, 100, 100}},    // stretched without the ratio
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.PictureW << "x" << c.PictureH << " in " << c.ControlW << "x"
                                        << c.ControlH);
        TImage image;
        image.Picture.SetSize(c.PictureW, c.PictureH);
        image.resize(c.ControlW, c.ControlH);
        image.setCenter(c.Center);
        image.setProportional(c.Proportional);
        image.setStretch(c.Stretch);
        // The rectangle is asked for directly, so nothing has to be shown or painted.
        EXPECT_EQ(image.DestRect(), c.Expected);
    }
}

}  // namespace
