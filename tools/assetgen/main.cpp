// ql_assetgen: draws the program's built-in pictures, tables and data blocks.
//   ql_assetgen <output folder>                      writes every asset (assets/data/)
//   ql_assetgen --contact-sheet <data folder> <png>  one overview picture of what was written
#include "assets/U_ZipArchive.h"
#include "tools/assetgen/AssetGen.h"
#include "platform/AtomicFile.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QtEndian>
#include <cstdio>
#include <zlib.h>

using namespace ag;

namespace {

// The PNG calls leave quality at -1, which lets Qt choose its default.
QByteArray Encode(const QImage& img, const char* fmt, int quality = -1) {
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, fmt, quality);
    return out;
}

// An empty message from the writer means success. Otherwise the reason goes to stderr and the
// caller decides whether to carry on.
bool WriteFile(const QString& path, const QByteArray& data) {
    const QString why = platform::WriteFileAtomically(path, data);
    if (!why.isEmpty()) {
        fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(why));
        return false;
    }
    return true;
}

// Frame sizes by name "1".."9".
const int kFrameSizes[10][2] = {{0, 0},       {2225, 2196}, {2244, 2424}, {1122, 1212}, {816, 1456},
                                {2260, 3000}, {1100, 1100}, {1957, 2331}, {100, 100},   {2138, 2128}};

// Writes all assets from fixed seeds. A failed archive stops the run at once with 1, while
// failures of the later single files are gathered in ok, so the remaining files are still
// attempted.
int Generate(const QString& outDir) {
    QDir().mkpath(outDir);
    QDir().mkpath(outDir + "/frames");
    QElapsedTimer total, t;
    total.start();
    // restart() returns the time since the previous step and resets the clock, so each line shows
    // only its own stage. The separate total timer is left running.
    auto step = [&](const char* what) {
        fprintf(stderr, "%-28s %6lld ms\n", what, (long long)t.restart());
    };
    t.start();

    // Archive of textures and the start picture, in the order the repository reads them.
    struct Entry {
        const char* name;
        std::function<QImage()> make;
        int quality;
    };
    // Filled inside the loop below and needed again near the end by MakeWatercolorData, so the
    // archive stage has to run first.
    QImage vclPaper;
    const std::vector<Entry> images = {
        {"WatercolorTextureBest.jpg", [] { return MakeWatercolorPaper(1024, 1024, 101, 1.0f); }, 85},
        {"OldWatercolorTexture.jpg", [] { return MakeOldWatercolorPaper(1562, 1279, 102); }, 82},
        {"PaperTexture.jpg", [] { return MakePaperTexture(829, 829, 103); }, 85},
        {"OilPaintingTexture.jpg", [] { return MakeImpastoTexture(1024, 1024, 104); }, 82},
        {"DefaultImage.jpg", [] { return MakeLandscape(960, 1440, 2024); }, 92},
        {"WatercolorTexture.jpg", [] { return MakeWatercolorPaper(1024, 1024, 106, 0.0f); }, 85},
        {"ClothTexture.jpg", [] { return MakeClothTexture(1024, 1024, 107, Hex(0xcdbf9f), false); }, 82},
        {"PencilTexture.jpg", [] { return MakePencilTexture(512, 166, 108); }, 92},
        {"OldFilmTexture.jpg", [] { return MakeFilmTexture(2904, 2064, 109); }, 72},
        {"VCLwatercolortexture.jpg", [] { return MakeWatercolorPaper(1024, 768, 110, 0.0f); }, 88},
        {"TL_Canvas.jpg", [] { return MakeCanvasTexture(1024, 1024, 111, 0.6f); }, 82},
        {"TL_Paper.jpg", [] { return MakePaperTexture(1024, 1024, 112); }, 82},
        {"TL_Impasto.jpg", [] { return MakeImpastoTexture(1024, 1024, 113); }, 82},
        {"TL_watercolor.jpg", [] { return MakeWatercolorPaper(1024, 1024, 114, 0.6f); }, 82},
        {"TL_cardboard.jpg", [] { return MakeCardboardTexture(1024, 1024, 115); }, 82},
        {"TL_fabric.jpg", [] { return MakeClothTexture(1024, 1024, 116, Hex(0x3c5a86), true); }, 82},
    };
    std::vector<assets::TZipWriteEntry> zipImages;
    for (const Entry& e : images) {
        // The table holds functions, not pictures, so each large image is drawn only when its turn
        // comes and is released after encoding.
        QImage img = e.make();
        QByteArray jpg = Encode(img, "JPEG", e.quality);
        // Decoded again from the JPEG bytes, so the data built from it later starts from the same
        // lossy pixels that the archive holds and not from the cleaner original drawing.
        if (QString(e.name) == "VCLwatercolortexture.jpg") vclPaper = QImage::fromData(jpg, "JPEG");
        zipImages.push_back({e.name, jpg, true});
        step(e.name);
    }
    QString err;
    if (!assets::WriteZipFile(outDir + "/QUILLORY_IMAGES.zip", zipImages, &err)) {
        fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }

    std::vector<assets::TZipWriteEntry> zipLuts;
    // The folder name becomes part of each entry's name inside the archive.
    for (auto& [name, text] : MakeLuts()) zipLuts.push_back({"Quillory_LUTs/" + name, text, false});
    if (!assets::WriteZipFile(outDir + "/QUILLORY_LUTS.zip", zipLuts, &err)) {
        fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }
    step("look-up tables");

    // From here on each result is and-ed into ok, so one failure is remembered through all later
    // successes and turns the exit code into 1.
    bool ok = WriteFile(outDir + "/PALETTEREF.jpg", Encode(MakePaletteScene(768, 512, 301), "JPEG", 88));
    ok &= WriteFile(outDir + "/PaletteSource.jpg", Encode(MakePaletteScene(1242, 888, 303), "JPEG", 86));
    step("palette pictures");

    using K = TipKind;
    std::vector<K> defaults, pastel, water, ch;
    // The five kinds repeat through 40 tips, giving eight full rounds. Bristle is listed twice and
    // so gets 16 of them.
    const K dk[5] = {K::Bristle, K::Flat, K::DryBrush, K::Bristle, K::Fan};
    for (int i = 0; i < 40; ++i) defaults.push_back(dk[i % 5]);
    // Every fourth tip is charcoal (i = 3, 7, 11), which makes 3 of charcoal and 10 of chalk.
    for (int i = 0; i < 13; ++i) pastel.push_back(i % 4 == 3 ? K::Charcoal : K::Chalk);
    for (int i = 0; i < 21; ++i) water.push_back(K::Wet);
    // Three kinds in turn over 29 tips: 10 sponge, 10 charcoal and 9 dry brush.
    for (int i = 0; i < 29; ++i) ch.push_back(i % 3 == 0 ? K::Sponge : (i % 3 == 1 ? K::Charcoal : K::DryBrush));
    ok &= WriteFile(outDir + "/DefaultBrushes.png", Encode(MakeBrushSheet(defaults, 6, 201), "PNG"));
    ok &= WriteFile(outDir + "/PastelBrushes.png", Encode(MakeBrushSheet(pastel, 2, 202), "PNG"));
    ok &= WriteFile(outDir + "/WatercolorBrushes.png", Encode(MakeBrushSheet(water, 3, 203), "PNG"));
    ok &= WriteFile(outDir + "/CHBrushes.png", Encode(MakeBrushSheet(ch, 4, 204), "PNG"));
    step("brush sheets");
    // Kept in memory because the painting stamps further down are made from this same atlas.
    QImage atlas = MakeBrushAtlas(205);
    ok &= WriteFile(outDir + "/TemplateMatchingBrushes.png", Encode(atlas, "PNG"));
    ok &= WriteFile(outDir + "/PaintBrushSim.png", Encode(MakeSmallTip(80, 80, 206), "PNG"));
    ok &= WriteFile(outDir + "/PaintBrushSim2.png", Encode(MakeSmallTip(54, 56, 207), "PNG"));
    ok &= WriteFile(outDir + "/PaintBrushSim3.png", Encode(MakeSmallTip(38, 39, 208), "PNG"));
    step("atlas and tips");

    for (int i = 1; i <= 9; ++i) {
        // The index matches the number in the file name, so row 0 of the size table is only a
        // filler. Colour and alpha go to separate files because JPEG cannot carry transparency.
        FrameParts f = MakeFrame(i, kFrameSizes[i][0], kFrameSizes[i][1], 400 + uint32_t(i));
        ok &= WriteFile(QString("%1/frames/Frame%2.jpg").arg(outDir).arg(i), Encode(f.colour, "JPEG", 84));
        ok &= WriteFile(QString("%1/frames/Frame%2_alpha.png").arg(outDir).arg(i), Encode(f.alpha, "PNG"));
    }
    step("frames");

    ok &= WriteFile(outDir + "/QUILLORY_OLDBRUSHES.bin", MakeOldBrushes(501));
    ok &= WriteFile(outDir + "/QUILLORY_WATERCOLOR1.bin", MakeWatercolorData(vclPaper, 502));
    ok &= WriteFile(outDir + "/QUILLORY_PAINTING7.zlib", MakePaintingStamps(atlas));
    ok &= WriteFile(outDir + "/CPPAINT.bin", MakePaintTiles(503));
    step("painter data");
    fprintf(stderr, "%-28s %6lld ms\n", "total", (long long)total.elapsed());
    return ok ? 0 : 1;
}

// ---- contact sheet

QImage Checker(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    // x and y are multiples of 12, so the sum divided by 12 adds the two tile indexes and its
    // parity alternates. At x = 24, y = 12 it is 3, which is odd and gives the darker grey.
    for (int y = 0; y < h; y += 12)
        for (int x = 0; x < w; x += 12) p.fillRect(x, y, 12, 12, ((x + y) / 12) % 2 ? QColor(200, 200, 200) : QColor(235, 235, 235));
    return img;
}

// Alpha masks shown as black tips on a checkerboard; frames as colour with their alpha.
QImage WithAlpha(const QImage& colour, const QImage& alpha) {
    // Uses the non-premultiplied format so that alpha can be replaced without rescaling the
    // colours. The alpha picture must be at least as large as the colour one, since it is read at
    // the same positions. A null colour picture has no rows and comes back null.
    QImage out = colour.convertToFormat(QImage::Format_ARGB32);
    QImage a = alpha.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < out.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        const uint8_t* ar = a.constScanLine(y);
        for (int x = 0; x < out.width(); ++x) row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), ar[x]);
    }
    return out;
}
// Turns mask brightness into opacity: white becomes solid black paint and black becomes fully
// transparent.
QImage MaskAsTip(const QImage& mask) {
    QImage black(mask.size(), QImage::Format_RGB888);
    black.fill(Qt::black);
    return WithAlpha(black, mask);
}
// Reads w * h tightly packed bytes, row after row, starting at off; the caller must make sure the
// array holds that many. Writing through scanLine matters because QImage pads its rows to 4 bytes,
// so a 250 px row takes 252.
QImage GreyBytes(const QByteArray& b, qsizetype off, int w, int h, bool isSigned = false) {
    QImage img(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = uint8_t(b[off + qsizetype(y) * w + x]);
            // Moves the signed range onto grey: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
            if (isSigned) v = int8_t(v) + 128;
            img.scanLine(y)[x] = uint8_t(v);
        }
    return img;
}

// Collects every picture with its name in one list, then draws the list as a grid. It needs the
// image archive and returns 1 if that cannot be opened. A picture file that fails to load leaves a
// bare checkerboard labelled 0x0, and a data file that cannot be opened is left out.
int ContactSheet(const QString& dataDir, const QString& outPath) {
    std::vector<std::pair<QString, QImage>> items;
    auto zip = assets::TZipReader::OpenFile(dataDir + "/QUILLORY_IMAGES.zip");
    if (!zip) return 1;
    for (int i = 0; i < zip->Count(); ++i) items.emplace_back(zip->NameAt(i), QImage::fromData(*zip->ReadAt(i)));
    items.emplace_back("PALETTEREF.jpg", QImage(dataDir + "/PALETTEREF.jpg"));
    items.emplace_back("PaletteSource.jpg", QImage(dataDir + "/PaletteSource.jpg"));
    for (const char* n : {"DefaultBrushes", "PastelBrushes", "WatercolorBrushes", "CHBrushes", "PaintBrushSim",
                          "PaintBrushSim2", "PaintBrushSim3"})
        items.emplace_back(n, MaskAsTip(QImage(dataDir + "/" + n + ".png")));
    items.emplace_back("TemplateMatchingBrushes", QImage(dataDir + "/TemplateMatchingBrushes.png"));
    for (int i = 1; i <= 9; ++i)
        items.emplace_back(QString("Frame %1").arg(i), WithAlpha(QImage(QString("%1/frames/Frame%2.jpg").arg(dataDir).arg(i)),
                                                                QImage(QString("%1/frames/Frame%2_alpha.png").arg(dataDir).arg(i))));
    QFile f(dataDir + "/QUILLORY_OLDBRUSHES.bin");
    if (f.open(QIODevice::ReadOnly)) {
        QByteArray b = f.readAll();
        qsizetype off = 0;
        // Each record is a width and a height as little-endian 32-bit numbers, then 4 bytes per
        // pixel. The fourth byte of a pixel is shown as the mask. A 100x80 record would move the
        // offset on by 8 + 32000 bytes. The loop ends after five records or when no full header is
        // left.
        for (int k = 0; k < 5 && off + 8 <= b.size(); ++k) {
            int w = qFromLittleEndian<int32_t>(b.constData() + off), h = qFromLittleEndian<int32_t>(b.constData() + off + 4);
            QImage m(w, h, QImage::Format_Grayscale8);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) m.scanLine(y)[x] = uint8_t(b[off + 8 + (qsizetype(y) * w + x) * 4 + 3]);
            items.emplace_back(QString("OLDBRUSHES %1").arg(k), MaskAsTip(m));
            off += 8 + qsizetype(w) * h * 4;
        }
    }
    QFile wf(dataDir + "/QUILLORY_WATERCOLOR1.bin");
    if (wf.open(QIODevice::ReadOnly)) {
        QByteArray b = wf.readAll();
        // The mark takes 250 * 250 = 62500 bytes, which is why the paper plane starts at that
        // offset.
        items.emplace_back("WATERCOLOR1 mark", GreyBytes(b, 0, 250, 250));
        items.emplace_back("WATERCOLOR1 paper", GreyBytes(b, 62500, 1024, 768));
    }
    QFile sf(dataDir + "/QUILLORY_PAINTING7.zlib");
    if (sf.open(QIODevice::ReadOnly)) {
        QByteArray z = sf.readAll();
        // Room for 38 stamps of 62500 bytes. The buffer starts as zeros, so bytes that are not
        // filled show as black.
        QByteArray raw(2375000, 0);
        // uncompress reads this as the room available and overwrites it with the size it produced.
        uLongf len = uLongf(raw.size());
        uncompress(reinterpret_cast<Bytef*>(raw.data()), &len, reinterpret_cast<const Bytef*>(z.constData()), uLong(z.size()));
        // Eight columns by five rows give 40 places for 38 stamps, so the last two stay white.
        QImage grid(250 * 8, 250 * 5, QImage::Format_Grayscale8);
        grid.fill(255);
        for (int k = 0; k < 38; ++k) {
            QImage s = GreyBytes(raw, qsizetype(k) * 62500, 250, 250);
            QPainter p(&grid);
            p.drawImage(250 * (k % 8), 250 * (k / 8), s);
        }
        items.emplace_back("PAINTING7 stamps", grid);
    }
    QFile cf(dataDir + "/CPPAINT.bin");
    if (cf.open(QIODevice::ReadOnly)) {
        QByteArray b = cf.readAll();
        QImage tiles(512, 128 * 4, QImage::Format_Grayscale8);
        for (int k = 0; k < 4; ++k) {
            // Skips 16 bytes at the start of the file. Each tile is then 512 * 128 = 65536 signed
            // bytes.
            QImage t = GreyBytes(b, 16 + qsizetype(k) * 65536, 512, 128, true);
            QPainter p(&tiles);
            p.drawImage(0, 128 * k, t);
        }
        items.emplace_back("CPPAINT tiles 0-3", tiles);
    }

    const int cell = 300, label = 18, cols = 8;
    // The start picture gets a large tile of its own on the left.
    const int bigW = 2 * cell, bigH = 3 * cell + 2 * label;
    int n = int(items.size());
    // Rounds up, so a partly filled last row still gets its space: 44 items need (44 + 7) / 8 = 6
    // rows, or 6 * 318 = 1908 px.
    int rows = (n + cols - 1) / cols;
    QImage sheet(bigW + cols * cell, std::max(bigH, rows * (cell + label)), QImage::Format_RGB888);
    sheet.fill(QColor(40, 40, 46));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);
    QImage checker = Checker(cell, cell);
    for (int i = 0; i < n; ++i) {
        const QImage& img = items[size_t(i)].second;
        // The grid starts to the right of the large tile, and every row is taller than a cell by
        // the height of the label.
        int cx = bigW + (i % cols) * cell, cy = (i / cols) * (cell + label);
        QRect box(cx + 4, cy + 4, cell - 8, cell - 8);
        // Goes under the picture first, so that transparent areas show the checkerboard.
        p.drawImage(box.topLeft(), checker, QRect(0, 0, box.width(), box.height()));
        if (!img.isNull()) {
            // Fits the picture into the 292 px box without distorting it, then centres it. A
            // 1024x768 picture becomes 292x219 and sits 36 px below the top of the box.
            QSize s = img.size().scaled(box.size(), Qt::KeepAspectRatio);
            p.drawImage(QRect(box.x() + (box.width() - s.width()) / 2, box.y() + (box.height() - s.height()) / 2, s.width(), s.height()), img);
        }
        p.setPen(Qt::white);
        p.drawText(QRect(cx, cy + cell - 2, cell, label), Qt::AlignCenter,
                   QString("%1  %2x%3").arg(items[size_t(i)].first).arg(img.width()).arg(img.height()));
        // This item is drawn twice, once in its grid cell and once in the large tile.
        if (items[size_t(i)].first == "DefaultImage.jpg")
            p.drawImage(QRect(4, 4, bigW - 8, bigH - 8), img.scaled(bigW - 8, bigH - 8, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    // Painting has to finish before the sheet is saved. The file format follows from the ending of
    // outPath.
    p.end();
    return sheet.save(outPath) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QGuiApplication, which picks its platform plugin while it is constructed.
    // The offscreen plugin lets the tool run without a display, and a value already set in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts for the contact sheet's labels
    QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == "--contact-sheet") return ContactSheet(args[2], args[3]);
    // A single argument that starts with a dash falls through to the usage text, so a mistyped
    // option does not become an output folder.
    if (args.size() == 2 && !args[1].startsWith("-")) return Generate(args[1]);
    fprintf(stderr, "usage: ql_assetgen <output folder>\n       ql_assetgen --contact-sheet <data folder> <out.png>\n");
    // Wrong usage returns 2, which sets it apart from the 1 returned when the work itself fails.
    return 2;
}
