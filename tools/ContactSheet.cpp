// morvik-contact-sheet: lays pictures out in a labelled grid, for the README's comparison of the
// two looks.
//
//   morvik-contact-sheet -o SHEET.jpg [--thumb W] --columns "A|B|..."
//                        --row LABEL PICTURE... [--row LABEL PICTURE...]...
//
// Every picture is scaled to W pixels wide (default 480, aspect kept) with a smooth filter; a row
// is as tall as its tallest picture. The column titles run along the top, each row's label above
// its pictures. Any format Qt reads; the sheet's format follows its extension (JPEG at quality 90).
#include <QtCore/QStringList>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct TRow {
    QString Label;
    std::vector<QImage> Pictures;
};

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: morvik-contact-sheet -o SHEET.jpg [--thumb W] --columns \"A|B\" --row LABEL PICTURE... ...\n");
}

constexpr int Gap = 12, TitleHeight = 34, LabelHeight = 28;

}  // namespace

int main(int argc, char** argv) {
    // The sheet is drawn off screen; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QString out;
    int thumb = 480;
    QStringList columns;
    std::vector<TRow> rows;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "-o" && hasValue) {
            out = args[++i];
        } else if (a == "--thumb" && hasValue) {
            bool ok = false;
            thumb = args[++i].toInt(&ok);
            if (!ok || thumb < 16 || thumb > 4096) {
                std::fprintf(stderr, "morvik-contact-sheet: --thumb wants 16 .. 4096\n");
                return 2;
            }
        } else if (a == "--columns" && hasValue) {
            columns = args[++i].split('|');
        } else if (a == "--row" && hasValue) {
            rows.push_back({args[++i], {}});
        } else if (a == "--help") {
            Usage(stdout);
            return 0;
        } else if (!a.startsWith('-') && !rows.empty()) {
            QImage picture(a);
            if (picture.isNull()) {
                std::fprintf(stderr, "morvik-contact-sheet: cannot read \"%s\"\n", a.toLocal8Bit().constData());
                return 1;
            }
            rows.back().Pictures.push_back(
                picture.scaledToWidth(thumb, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32));
        } else {
            Usage(stderr);
            return 2;
        }
    }
    if (out.isEmpty() || rows.empty()) {
        Usage(stderr);
        return 2;
    }

    int columnCount = int(columns.size());
    for (const TRow& row : rows) columnCount = std::max(columnCount, int(row.Pictures.size()));
    int height = Gap + (columns.isEmpty() ? 0 : TitleHeight);
    for (const TRow& row : rows) {
        int tallest = 0;
        for (const QImage& p : row.Pictures) tallest = std::max(tallest, p.height());
        height += LabelHeight + tallest + Gap;
    }
    const int width = Gap + columnCount * (thumb + Gap);

    QImage sheet(width, height, QImage::Format_RGB32);
    sheet.fill(QColor(40, 40, 40));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(235, 235, 235));
    QFont titleFont = painter.font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    QFont labelFont = painter.font();
    labelFont.setPixelSize(16);

    int y = Gap;
    if (!columns.isEmpty()) {
        painter.setFont(titleFont);
        for (int c = 0; c < columns.size(); ++c)
            painter.drawText(QRect(Gap + c * (thumb + Gap), y, thumb, TitleHeight), Qt::AlignCenter, columns[c]);
        y += TitleHeight;
    }
    painter.setFont(labelFont);
    for (const TRow& row : rows) {
        painter.drawText(QRect(Gap, y, width - 2 * Gap, LabelHeight), Qt::AlignLeft | Qt::AlignVCenter, row.Label);
        y += LabelHeight;
        int tallest = 0;
        for (std::size_t c = 0; c < row.Pictures.size(); ++c) {
            painter.drawImage(Gap + int(c) * (thumb + Gap), y, row.Pictures[c]);
            tallest = std::max(tallest, row.Pictures[c].height());
        }
        y += tallest + Gap;
    }
    painter.end();
    if (!sheet.save(out, nullptr, 90)) {
        std::fprintf(stderr, "morvik-contact-sheet: cannot write \"%s\"\n", out.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
