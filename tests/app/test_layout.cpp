// The window as laid out: every control's kind, place, caption, starting value and flags, the
// containers, and how they follow the window's size.
#include <algorithm>
#include <set>
#include <string>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "WindowFixture.h"
#include "pipeline/Controls.h"
#include "platform/TImage.h"
#include "platform/TScrollBox.h"
#include "platform/TextToFloat.h"

using namespace morvik::platform;

namespace {

// Bits to be combined with |, as in ReadOnly | Disabled = 3. A missing bit is checked as well: 0
// demands an enabled control that is not hidden and, for a line edit, one that can be typed in.
enum : unsigned { ReadOnly = 1, Disabled = 2, Hidden = 4 };

// One expected control. Name and Container are object names; Kind is a class name as Qt's
// meta-object system spells it, and a class derived from it passes too.
struct TControlCase {
    const char* Name;
    const char* Kind;
    const char* Container;
    const char* Text;  // caption or starting text
    unsigned Flags;
};

// The value fields beside the four bars show their texts once the window has synchronised its
// parameters with the starting positions.
const TControlCase Controls[] = {
    {"Label11", "QLabel", "Panel3", "Source exposures", 0},
    {"Edit4", "QLineEdit", "Panel3", "img_exp_1.jpg", ReadOnly},
    {"Edit5", "QLineEdit", "Panel3", "img_exp_2.jpg", ReadOnly},
    {"Edit6", "QLineEdit", "Panel3", "img_exp_3.jpg", ReadOnly},
    {"Edit7", "QLineEdit", "Panel3", "", ReadOnly},
    {"ButtonOpenJpgs", "QPushButton", "Panel3", "Load", 0},
    {"Label10", "QLabel", "Panel3", "Exposure step", 0},
    {"ExpDiff", "QLineEdit", "Panel3", "2.0", 0},
    {"Label9", "QLabel", "Panel3", "Camera gamma correction", 0},
    {"InputGammaCorr", "QLineEdit", "Panel3", "3.3", 0},
    {"Label12", "QLabel", "Panel3", "Display gamma correction", 0},
    {"DisplGammaCorr", "QLineEdit", "Panel3", "2.2", 0},

    {"ButtonSave", "QPushButton", "Panel2", "Save image", Hidden},
    {"Edit1", "QLineEdit", "Panel2", "Q.hdr", Hidden},
    {"Label1", "QLabel", "Panel2", "Radius", 0},
    {"TxtRadius", "QLineEdit", "Panel2", "2.0%", ReadOnly},
    {"Label2", "QLabel", "Panel2", "Intensity radius", 0},
    {"TxtIntensRadius", "QLineEdit", "Panel2", "1.32 EV", ReadOnly},
    {"Label3", "QLabel", "Panel2", "Strength", 0},
    {"TxtStrength", "QLineEdit", "Panel2", "50%", ReadOnly},
    {"CheckBoxAutoPreview", "QCheckBox", "Panel2", "Auto preview", 0},
    {"CheckBoxFit", "QCheckBox", "Panel2", "FitInWindow", 0},
    {"CheckBox1", "QCheckBox", "Panel2", "Advanced options", 0},

    {"Label4", "QLabel", "Panel1", "Gamma", 0},
    {"TxtGamma", "QLineEdit", "Panel1", "1.00", ReadOnly},
    {"Button11", "QPushButton", "Panel1", "Reset dark adjust", 0},
    {"Button12", "QPushButton", "Panel1", "Reset bright adjust", 0},
    {"Button8", "QPushButton", "Panel1", "Show raw Bilateral result", 0},
    {"MantiukColorCorrect", "QCheckBox", "Panel1", "MantiukColor Correct", 0},
    {"Label5", "QLabel", "Panel1", "Bilateral filter computing time", 0},
    {"Edit2", "QLineEdit", "Panel1", "", ReadOnly | Disabled},
    {"Label6", "QLabel", "Panel1", "Tonemapping computing time", 0},
    {"Edit3", "QLineEdit", "Panel1", "", ReadOnly | Disabled},
    {"ButtonUpdatePreview", "QPushButton", "Panel1", "Update preview", Hidden},

    {"ButtonExactBilateral", "QPushButton", "GroupBoxMeter", "Compute Exact Bilateral reference", 0},
    {"ButtonshowDiff", "QPushButton", "GroupBoxMeter", "ShowDiff", 0},
    {"BilateralRefFilename", "QLineEdit", "GroupBoxMeter", "bilateral.raw", 0},
    {"ButtonRefFileLoad", "QPushButton", "GroupBoxMeter", "Load", 0},
    {"ButtonRefFileSave", "QPushButton", "GroupBoxMeter", "Save", 0},
    {"Label7", "QLabel", "GroupBoxMeter", "PSNR", 0},
    {"EditPSNR", "QLineEdit", "GroupBoxMeter", "", ReadOnly | Disabled},
    {"CheckBoxTripleEMA", "QCheckBox", "GroupBoxMeter", "Triple EMA", 0},
    {"CheckBoxLanczosSquares", "QCheckBox", "GroupBoxMeter", "Lanczos Squares", 0},
    {"Label8", "QLabel", "GroupBoxMeter", "Input Dynamic Range", 0},
    {"SrcRangeFrom", "QLineEdit", "GroupBoxMeter", "", 0},
    {"SrcRangeTo", "QLineEdit", "GroupBoxMeter", "", 0},
    {"SrcRange", "QLineEdit", "GroupBoxMeter", "", 0},
};

// Goes by the control's class, since QWidget has no common caption. A control of another class
// yields a text that no row of the table holds, so its comparison fails instead of passing by
// accident.
QString CaptionOf(const QWidget* control) {
    if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
    return "<no caption>";
}

// The container a control lies in: its ancestor that is a direct child of the window.
QString ContainerOf(const QWidget* control, const QWidget* window) {
    // Climbs until the parent is the window, so a control nested several levels deep still gives
    // the outermost container. A direct child of the window gives its own name. The null test ends
    // the climb for a control that does not lie in this window at all.
    const QWidget* w = control;
    while (w->parentWidget() != nullptr && w->parentWidget() != window) w = w->parentWidget();
    return w->objectName();
}

// Looks each row up by object name in the running window and compares it property by property.
// SCOPED_TRACE adds the row's name to a failure, which the shared line numbers alone would not
// reveal.
TEST_F(WindowTest, EveryControlHasItsKindPlaceCaptionAndFlags) {
    for (const TControlCase& c : Controls) {
        SCOPED_TRACE(c.Name);
        const QWidget* control = Window().findChild<QWidget*>(c.Name);
        // The lines below dereference the pointer, so a missing control ends the whole test, and
        // later rows are not looked at.
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->inherits(c.Kind)) << control->metaObject()->className();
        EXPECT_EQ(ContainerOf(control, &Window()).toStdString(), c.Container);
        EXPECT_EQ(CaptionOf(control).toStdString(), c.Text);
        // Read-only is a property of line edits; for other kinds the ReadOnly bit is not looked
        // at.
        if (auto* edit = qobject_cast<const QLineEdit*>(control)) {
            EXPECT_EQ(edit->isReadOnly(), (c.Flags & ReadOnly) != 0);
        }
        // A disabled parent disables its children too, so a row without the Disabled bit also
        // requires that its container is enabled.
        EXPECT_EQ(control->isEnabled(), (c.Flags & Disabled) == 0);
        // isHidden() tells the control's own state, isVisible() would also depend on its parents.
        // Label1 has no Hidden bit although Panel2 around it does not show at start; with
        // isVisible() its row would fail.
        EXPECT_EQ(control->isHidden(), (c.Flags & Hidden) != 0);
        if (auto* box = qobject_cast<const QCheckBox*>(control)) {
            EXPECT_FALSE(box->isChecked());
        }
    }
}

// One expected slider. An empty Hint stands for no tool tip. 0 can mark an unpainted bar because
// qRgb() sets the alpha byte to 255: even black would be 0xFF000000, not 0.
struct TBarCase {
    const char* Name;
    const char* Container;
    int Min, Max, Position, Tick;
    const char* Hint;
    QRgb Colour;  // 0: not painted
};

const TBarCase Bars[] = {
    {"TrackBarRadius", "Panel2", 15, 250, 20, 20, "", 0},
    {"TrackBarIntensRadius", "Panel2", 1, 100, 66, 10, "", 0},
    {"TrackBarStrength", "Panel2", 0, 100, 50, 10, "", 0},
    {"TrackBarGamma", "Panel1", -50, 50, 0, 10, "", 0},
    {"TrackBarRD", "Panel1", 0, 100, 50, 10, "Red (dark)", qRgb(128, 0, 0)},
    {"TrackBarGD", "Panel1", 0, 100, 50, 10, "Green (dark)", qRgb(0, 128, 0)},
    {"TrackBarBD", "Panel1", 0, 100, 50, 10, "Blue (dark)", qRgb(0, 0, 128)},
    {"TrackBarSD", "Panel1", 0, 100, 50, 10, "Saturation (dark)", qRgb(160, 160, 164)},
    {"TrackBarRL", "Panel1", 0, 100, 50, 10, "Red (bright)", qRgb(255, 0, 0)},
    {"TrackBarGL", "Panel1", 0, 100, 50, 10, "Green (bright)", qRgb(0, 255, 0)},
    {"TrackBarBL", "Panel1", 0, 100, 50, 10, "Blue (bright)", qRgb(0, 0, 255)},
    {"TrackBarSL", "Panel1", 0, 100, 50, 10, "Saturation (bright)", qRgb(192, 192, 192)},
};

// The window takes its bars from the track-bar table; both must hold the layout's values.
TEST_F(WindowTest, TrackBarsAgreeWithTheLayoutAndTheTable) {
    // The loop looks up each row of Bars in the table, which alone would not notice an extra bar
    // in the table. The equal counts close that gap, as long as the names in Bars differ.
    ASSERT_EQ(std::size(Bars), morvik::TrackBars.size());
    for (const TBarCase& c : Bars) {
        SCOPED_TRACE(c.Name);
        // Searching for a QSlider checks the kind along with the name: a widget of another class
        // under this name gives null.
        const auto* bar = Window().findChild<QSlider*>(c.Name);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(ContainerOf(bar, &Window()).toStdString(), c.Container);
        EXPECT_EQ(bar->orientation(), Qt::Horizontal);
        EXPECT_EQ(bar->tickPosition(), QSlider::TicksBelow);
        EXPECT_EQ(bar->minimum(), c.Min);
        EXPECT_EQ(bar->maximum(), c.Max);
        EXPECT_EQ(bar->value(), c.Position);
        EXPECT_EQ(bar->tickInterval(), c.Tick);
        EXPECT_EQ(bar->toolTip().toStdString(), c.Hint);
        if (c.Colour != 0) {
            // A child widget does not fill its background from its own palette unless this is set;
            // the right palette colour alone would not show.
            EXPECT_TRUE(bar->autoFillBackground());
            EXPECT_EQ(bar->palette().color(QPalette::Window).rgb(), c.Colour);
        }

        // From here the same row is held against the table, so a value changed in just one of the
        // two places fails on one side.
        const morvik::TTrackBarInfo* info = morvik::FindTrackBar(c.Name);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->Min, c.Min);
        EXPECT_EQ(info->Max, c.Max);
        EXPECT_EQ(info->Position, c.Position);
        EXPECT_EQ(info->Frequency, c.Tick);
        // The table may hold a null hint, and building a std::string from null is undefined. Null
        // and "" both count as no hint.
        EXPECT_EQ(std::string(info->Hint ? info->Hint : ""), c.Hint);
        EXPECT_EQ(info->Coloured, c.Colour != 0);
        if (c.Colour != 0) {
            // The table's colour has no alpha byte, so it is masked off: qRgb(128, 0, 0) is
            // 0xFF800000 and becomes 0x800000. Unpainted bars skip this, and their Colour in the
            // table is not compared.
            EXPECT_EQ(info->Colour, c.Colour & 0xFFFFFFu);
        }
    }
}

// The layout writes the typed fields' starting texts; they must be the table's, and read back
// as the table's starting values (the command line starts from those).
TEST_F(WindowTest, TypedFieldsAgreeWithTheLayoutAndTheTable) {
    for (const morvik::TTypedFieldInfo& field : morvik::TypedFields) {
        SCOPED_TRACE(field.Name);
        const auto* edit = Window().findChild<QLineEdit*>(field.Name);
        ASSERT_NE(edit, nullptr);
        // Checks the way from number to text, and the next line the way back. Both compare
        // exactly, so a default that its text rounds would fail there.
        EXPECT_EQ(edit->text().toStdString(), field.Text(field.Default));
        EXPECT_EQ(StrToFloat(edit->text()), field.Default);
    }
}

TEST_F(WindowTest, WindowAndContainers) {
    EXPECT_EQ(Window().objectName(), "Form1");
    EXPECT_EQ(Window().windowTitle(), "Morvik HDR merging and tonemapping");
    EXPECT_EQ(Window().size(), QSize(955, 790));
    EXPECT_EQ(Window().minimumSize(), QSize(600, 592));

    // Geometry is x, y, width and height within the window.
    struct TContainer {
        const char* Name;
        const char* Kind;
        QRect Geometry;
        bool Visible;
    };
    // At the starting size the picture area ends at y = 8 + 582 = 590 and Panel3 begins at 597, a
    // gap of 7. The three containers that do not show at start lie within the picture area's
    // rectangle.
    const TContainer containers[] = {
        {"FinalScrollBox", "morvik::platform::TScrollBox", {8, 8, 934, 582}, true},
        {"Panel1", "QFrame", {160, 32, 281, 417}, false},
        {"GroupBoxMeter", "QGroupBox", {568, 352, 281, 201}, false},
        {"Panel2", "QFrame", {520, 56, 337, 233}, false},
        {"Panel3", "QFrame", {8, 597, 934, 161}, true},
    };
    for (const TContainer& c : containers) {
        SCOPED_TRACE(c.Name);
        const QWidget* container = Window().findChild<QWidget*>(c.Name);
        ASSERT_NE(container, nullptr);
        // ContainerOf() relies on this: it stops at the window's direct child, so a container
        // wrapped in another widget would no longer be the name it returns.
        EXPECT_EQ(container->parentWidget(), &Window());
        // The meta-object's class name includes the namespace, which is why the table spells out
        // morvik::platform::TScrollBox.
        EXPECT_TRUE(container->inherits(c.Kind));
        EXPECT_EQ(container->geometry(), c.Geometry);
        // isVisible() is true only if the window itself is shown as well.
        EXPECT_EQ(container->isVisible(), c.Visible);
    }
    EXPECT_EQ(Window().GroupBoxMeter->title(), "Developer's tools");
    EXPECT_EQ(Window().FinalScrollBox->Color(), QColor(192, 192, 192));

    // Only the picture area and the exposure panel show at start.
    std::set<std::string> visible;
    // Without the direct-children option the labels, fields and buttons inside Panel3 would land
    // in the set too.
    for (const QWidget* child : Window().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible()) visible.insert(child->objectName().toStdString());
    EXPECT_EQ(visible, (std::set<std::string>{"FinalScrollBox", "Panel3"}));

    // The hidden containers are stacked above the picture area, so they float over it.
    const QObjectList& stack = Window().children();
    // Qt paints siblings in the order of the parent's child list, later ones on top, so a higher
    // index means nearer to the user. The casts give the list's elements one common type.
    for (const QWidget* floating : {static_cast<QWidget*>(Window().Panel1), static_cast<QWidget*>(Window().GroupBoxMeter),
                                    static_cast<QWidget*>(Window().Panel2)})
        EXPECT_GT(stack.indexOf(floating), stack.indexOf(Window().FinalScrollBox)) << floating->objectName().toStdString();
}

// The state before the first load, with no picture yet. Later sizes come from the picture and the
// zoom.
TEST_F(WindowTest, Image1StartsSmallAtTheTopLeftOfThePictureArea) {
    TImage* image = Window().Image1;
    EXPECT_EQ(Window().FinalScrollBox->widget(), image);
    EXPECT_EQ(image->geometry(), QRect(0, 0, 65, 65));
    EXPECT_TRUE(image->Center());
    EXPECT_TRUE(image->Proportional());
    EXPECT_FALSE(image->Stretch());
    EXPECT_EQ(image->Anchors, akLeft | akTop);
    EXPECT_TRUE(image->Picture.Empty());
}

TEST_F(WindowTest, ResizingMovesTheExposurePanelAndGrowsThePictureArea) {
    // Against the starting 955 x 790 the window gains 1100 - 955 = 145 in width and 900 - 790 =
    // 110 in height. The picture area takes both; Panel3 takes the width, keeps its height of 161
    // and moves down by 110.
    Window().resize(1100, 900);
    // Lets pending events be handled before the geometry is read.
    QCoreApplication::processEvents();
    ASSERT_EQ(Window().size(), QSize(1100, 900));
    EXPECT_EQ(Window().FinalScrollBox->geometry(), QRect(8, 8, 934 + 145, 582 + 110));
    EXPECT_EQ(Window().Panel3->geometry(), QRect(8, 597 + 110, 934 + 145, 161));
    // The floating containers keep their place.
    EXPECT_EQ(Window().Panel2->geometry(), QRect(520, 56, 337, 233));

    // The window cannot be made smaller than its minimum size.
    Window().resize(300, 200);
    QCoreApplication::processEvents();
    // Qt holds the requested 300 x 200 to the minimum size. If it did not, the differences used
    // below would be wrong, hence the fatal check.
    ASSERT_EQ(Window().size(), QSize(600, 592));
    // The window is now 955 - 600 = 355 narrower and 790 - 592 = 198 lower than at start, which
    // leaves a picture area of 579 x 384. It ends at y = 392 and Panel3 starts at 399, so the gap
    // of 7 is kept.
    EXPECT_EQ(Window().FinalScrollBox->geometry(), QRect(8, 8, 934 - 355, 582 - 198));
    EXPECT_EQ(Window().Panel3->geometry(), QRect(8, 597 - 198, 934 - 355, 161));
}

}  // namespace
