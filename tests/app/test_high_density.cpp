// The picture on a screen of two device pixels per widget pixel (the program sets
// QT_SCALE_FACTOR=2 for itself): 100 % puts one picture pixel on one device pixel, not a
// pixel-doubled picture.
#include <QApplication>
#include <QImage>
#include <QPixmap>

#include "PictureView.h"
#include "WindowFixture.h"
#include "platform/TImage.h"

namespace {

TEST_F(WindowTest, OnePicturePixelPerDevicePixelAtActualSize) {
    ASSERT_EQ(Window().devicePixelRatioF(), 2.0);
    Load();
    morvik::platform::TImage& image = *Window().Image1;
    EXPECT_EQ(image.size(), QSize(SceneWidth / 2, SceneHeight / 2));

    const QImage shown = image.grab().toImage().convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(shown.size(), QSize(SceneWidth, SceneHeight));
    const morvik::TBitmap24& picture = image.Picture;
    int differing = 0;
    for (int y = 0; y < SceneHeight; ++y) {
        const unsigned char* row = picture.Bytes.data() + std::size_t(y) * picture.Stride;
        for (int x = 0; x < SceneWidth; ++x) {
            const QRgb pixel = shown.pixel(x, y);
            if (qRed(pixel) != row[3 * x + 2] || qGreen(pixel) != row[3 * x + 1] || qBlue(pixel) != row[3 * x]) ++differing;
        }
    }
    EXPECT_EQ(differing, 0);

    // Zoom 2 doubles each picture pixel on the screen: the control is as many widget pixels as
    // the picture has pixels.
    Window().View->SetZoom(2.0);
    EXPECT_EQ(image.size(), QSize(SceneWidth, SceneHeight));
    Window().View->ActualSize();
    EXPECT_EQ(image.size(), QSize(SceneWidth / 2, SceneHeight / 2));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
