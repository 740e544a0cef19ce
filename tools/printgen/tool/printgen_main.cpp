// printgen: writes synthetic prints for looking at them.
//   printgen [--class arch|left|right|whorl|double] [--seed N] [--count K] [--kind LMUSB|COR|FID|ZK]
//            [--dpi D] [--no-finger] [--pgm] [--map] [--out DIR] [--impressions K]
// Each print is written as DIR/<class>-<seed>.png (or .pgm); DIR and its parents are
// made when missing. With --map, the print also goes the analysis road through
// libBinary.so from this program's folder, and the ridge map is written as
// <class>-<seed>-map.png in the extractor's frame, with the generated singular points
// in blue and the found ones in red (cores) and green (deltas).
// With --dpi D the print is a whole fingertip at D dots per inch on a picture larger than
// the scanner's 9.2 x 14 mm window (for cutting prints out of image files).
// With --impressions K each finger is written as K impressions instead,
// DIR/<class>-<seed>-i<k>.png for k = 0 .. K - 1 (see FingerMaster).
// With --record ARCHIVE, a whole record of ten generated fingers is written into the
// archive folder instead (see printgen/GeneratedRecord.h); --seed sets its first seed.
#include <QColor>
#include <QDir>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "library_loader.h"
#include "printgen/AnalysisPath.h"
#include "printgen/GeneratedRecord.h"
#include "printgen/PrintGenerator.h"
#include "printgen/ToolOptions.h"

using namespace tessa::printgen;

namespace {

QImage GreyImage(const std::vector<uint8_t>& pixels, int w, int h)
{
    QImage img(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
        std::copy_n(pixels.data() + static_cast<size_t>(y) * w, w, img.scanLine(y));
    return img;
}

void Mark(QImage& img, double x, double y, QRgb colour)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int px = static_cast<int>(x + 0.5) + dx, py = static_cast<int>(y + 0.5) + dy;
            if (px >= 0 && py >= 0 && px < img.width() && py < img.height())
                img.setPixel(px, py, colour);
        }
}

int Usage()
{
    std::fputs(ToolUsage(), stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    ToolOptions options;
    std::string error;
    if (!ParseToolOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "printgen: %s\n", error.c_str());
        return Usage();
    }
    PrintSpec& spec = options.spec;
    const std::string& dir = options.out;
    const std::string& recordArchive = options.record;
    const bool pgm = options.pgm, withMap = options.map;

    if (!recordArchive.empty()) {
        tessa::printgen::GeneratedRecord record;
        std::string error;
        if (!tessa::printgen::WriteGeneratedRecord(recordArchive, spec.seed, record, error)) {
            std::fprintf(stderr, "printgen: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", record.folder.c_str());
        return 0;
    }

    if (!QDir().mkpath(QString::fromStdString(dir))) {
        std::fprintf(stderr, "printgen: cannot make the folder %s\n", dir.c_str());
        return 1;
    }

    TBinScalFn binScal = nullptr;
    TMakeMapFn makeMap = nullptr;
    TBinaryGetMapFn getMap = nullptr;
    void* binary = nullptr;
    if (withMap) {
        binary = tessa::OpenLibrary(tessa::ModuleFolderOf(reinterpret_cast<const void*>(&Usage)), "Binary");
        binScal = tessa::BindSymbol<TBinScalFn>(binary, "Bin_Scal");
        makeMap = tessa::BindSymbol<TMakeMapFn>(binary, "MakeMap");
        getMap = tessa::BindSymbol<TBinaryGetMapFn>(binary, "GetMap");
        if (!binScal || !makeMap || !getMap) {
            std::fprintf(stderr, "printgen: libBinary.so not found beside the program\n");
            return 1;
        }
    }

    // Writes one print as `base` plus the file type (and its map); false on a failure.
    auto writePrint = [&](const GeneratedPrint& print, const std::string& base) {
        if (print.pixels.empty()) {
            std::fprintf(stderr, "printgen: no print for this frame\n");
            return false;
        }
        QImage picture = GreyImage(print.pixels, print.width, print.height);
        const std::string file = base + (pgm ? ".pgm" : ".png");
        if (!picture.save(QString::fromStdString(file), pgm ? "PGM" : "PNG")) {
            std::fprintf(stderr, "printgen: cannot write %s\n", file.c_str());
            return false;
        }
        std::printf("%s", file.c_str());
        if (withMap && print.width == 192 && print.height == 288) {
            std::vector<uint8_t> rowsData = PictureToMapRows(print.pixels, print.width, print.height,
                [&](uint8_t* s, uint8_t* d, int sw, int sh, int dw, int dh) { binScal(&s, &d, sw, sh, dw, dh); });
            std::vector<uint8_t*> rows(kMapHeight);
            for (int y = 0; y < kMapHeight; ++y)
                rows[y] = rowsData.data() + static_cast<size_t>(y) * kMapWidth;
            TInpOutRec rec{};
            rec.rows = rows.data();
            rec.width = kMapWidth;
            rec.height = kMapHeight;
            rec.emptyValue = 255;
            makeMap(&rec);
            std::vector<uint8_t> mapData(rowsData.size(), 255);
            for (int y = 0; y < kMapHeight; ++y)
                rows[y] = mapData.data() + static_cast<size_t>(y) * kMapWidth;
            getMap(rows.data());
            QImage map = GreyImage(mapData, kMapWidth, kMapHeight).convertToFormat(QImage::Format_RGB32);
            for (const Point& c : print.cores) {
                const Point m = PictureToMapPoint(c, print.width, print.height);
                Mark(map, m.x, m.y, qRgb(0, 0, 255));
            }
            for (const Point& d : print.deltas) {
                const Point m = PictureToMapPoint(d, print.width, print.height);
                Mark(map, m.x, m.y, qRgb(0, 160, 255));
            }
            Mark(map, rec.coreX, rec.coreY, qRgb(255, 0, 0));
            if (rec.delta1X != -1)
                Mark(map, rec.delta1X, rec.delta1Y, qRgb(0, 200, 0));
            if (rec.delta2X != -1)
                Mark(map, rec.delta2X, rec.delta2Y, qRgb(0, 200, 0));
            const std::string mapFile = base + "-map.png";
            map.save(QString::fromStdString(mapFile), "PNG");
            std::printf("  %s  class %d (expected %d), period %.1f px", mapFile.c_str(), rec.patternClass,
                        ExpectedPatternClass(spec.cls), rec.word4 / 10.0);
        }
        std::printf("\n");
        return true;
    };

    for (int n = 0; n < options.count; ++n, ++spec.seed) {
        const std::string base = dir + "/" + PrintClassName(spec.cls) + "-" + std::to_string(spec.seed);
        if (options.impressions == 0) {
            if (!writePrint(GeneratePrint(spec), base))
                return 1;
            continue;
        }
        const FingerMaster finger(spec);
        for (int k = 0; k < options.impressions; ++k)
            if (!writePrint(finger.Impression(k), base + "-i" + std::to_string(k)))
                return 1;
    }
    if (binary)
        dlclose(binary);
    return 0;
}
