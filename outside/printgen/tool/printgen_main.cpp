// printgen: writes synthetic prints for looking at them.
//   printgen [--class arch|left|right|whorl|double] [--seed N] [--count K] [--kind LMUSB|COR|FID|ZK]
//            [--no-finger] [--pgm] [--map] [--out DIR]
// Each print is written as DIR/<class>-<seed>.png (or .pgm). With --map, the print also
// goes the analysis road through libBinary.so from this program's folder, and the ridge
// map is written as <class>-<seed>-map.png in the extractor's frame, with the generated
// singular points in blue and the found ones in red (cores) and green (deltas).
// With --record ARCHIVE, a whole record of ten generated fingers is written into the
// archive folder instead (see printgen/GeneratedRecord.h); --seed sets its first seed.
#include <QColor>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "library_loader.h"
#include "printgen/AnalysisPath.h"
#include "printgen/GeneratedRecord.h"
#include "printgen/PrintGenerator.h"

using namespace tessa::printgen;

namespace {

// Copies row by row because a QImage row can be longer than w bytes, so one block copy of w x h
// bytes would shift every row after the first; the pixels are read top row first, w bytes per row.
QImage GreyImage(const std::vector<uint8_t>& pixels, int w, int h)
{
    QImage img(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
        std::copy_n(pixels.data() + static_cast<size_t>(y) * w, w, img.scanLine(y));
    return img;
}

// Paints a 3 x 3 square round the point rounded to the nearest pixel (x + 0.5, then truncated),
// leaving out any of the nine pixels that fall outside the image.
void Mark(QImage& img, double x, double y, QRgb colour)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int px = static_cast<int>(x + 0.5) + dx, py = static_cast<int>(y + 0.5) + dy;
            if (px >= 0 && py >= 0 && px < img.width() && py < img.height())
                img.setPixel(px, py, colour);
        }
}

// Its 2 is returned straight from main as the exit status for bad arguments.
int Usage()
{
    std::fprintf(stderr,
                 "usage: printgen [--class arch|left|right|whorl|double] [--seed N] [--count K]\n"
                 "                [--kind LMUSB|COR|FID|ZK] [--no-finger] [--pgm] [--map] [--out DIR]\n"
                 "       printgen --record ARCHIVE [--seed N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    PrintSpec spec;
    int count = 1;
    bool pgm = false, withMap = false;
    std::string dir = ".";
    std::string recordArchive;
    // An option that takes a value only matches when another argument follows; otherwise it falls
    // through to Usage, like an unknown argument or a class that ParsePrintClass refuses.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--class" && hasValue) {
            if (!ParsePrintClass(argv[++i], &spec.cls))
                return Usage();
        } else if (a == "--seed" && hasValue) {
            // strtoul without an end check turns text that is not a number into seed 0.
            spec.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--count" && hasValue) {
            // A count below 1, including text that atoi reads as 0, becomes 1.
            count = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--kind" && hasValue) {
            spec.frame = FrameForScanKind(argv[++i]);
        } else if (a == "--out" && hasValue) {
            dir = argv[++i];
        } else if (a == "--no-finger") {
            spec.finger = false;
        } else if (a == "--pgm") {
            pgm = true;
        } else if (a == "--map") {
            withMap = true;
        } else if (a == "--record" && hasValue) {
            recordArchive = argv[++i];
        } else {
            return Usage();
        }
    }

    // With --record only the seed counts: class, count, kind, output folder and map options are
    // ignored, and the record's folder is printed.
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

    TBinScalFn binScal = nullptr;
    TMakeMapFn makeMap = nullptr;
    TBinaryGetMapFn getMap = nullptr;
    void* binary = nullptr;
    if (withMap) {
        // The library is looked for in this program's own folder, found from the address of one of
        // its functions; all three symbols must bind or nothing is written.
        binary = tessa::OpenLibrary(tessa::ModuleFolderOf(reinterpret_cast<const void*>(&Usage)), "Binary");
        binScal = tessa::BindSymbol<TBinScalFn>(binary, "Bin_Scal");
        makeMap = tessa::BindSymbol<TMakeMapFn>(binary, "MakeMap");
        getMap = tessa::BindSymbol<TBinaryGetMapFn>(binary, "GetMap");
        if (!binScal || !makeMap || !getMap) {
            std::fprintf(stderr, "printgen: libBinary.so not found beside the program\n");
            return 1;
        }
    }

    // The seed goes up after each print, so --seed 5 --count 3 writes seeds 5, 6 and 7, and each
    // file name carries its own seed.
    for (int n = 0; n < count; ++n, ++spec.seed) {
        const GeneratedPrint print = GeneratePrint(spec);
        // An empty print stops the run with status 1; files written before it stay.
        if (print.pixels.empty()) {
            std::fprintf(stderr, "printgen: no print for this frame\n");
            return 1;
        }
        const std::string base = dir + "/" + PrintClassName(spec.cls) + "-" + std::to_string(spec.seed);
        QImage picture = GreyImage(print.pixels, print.width, print.height);
        const std::string file = base + (pgm ? ".pgm" : ".png");
        if (!picture.save(QString::fromStdString(file), pgm ? "PGM" : "PNG")) {
            std::fprintf(stderr, "printgen: cannot write %s\n", file.c_str());
            return 1;
        }
        std::printf("%s", file.c_str());
        // The map is only drawn for prints of the 192 x 288 normalised scan size; for other kinds
        // only the print's file name is printed.
        if (withMap && print.width == 192 && print.height == 288) {
            std::vector<uint8_t> rowsData = PictureToMapRows(print.pixels, print.width, print.height,
                [&](uint8_t* s, uint8_t* d, int sw, int sh, int dw, int dh) { binScal(&s, &d, sw, sh, dw, dh); });
            // One pointer per map row into rowsData for MakeMap; the same pointers are then turned
            // to mapData, filled with 255, so that GetMap writes the finished map there.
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
            // Generated points are turned from picture coordinates into the extractor's frame; the
            // found core is marked after them and so covers a generated point at the same place.
            for (const Point& c : print.cores) {
                const Point m = PictureToMapPoint(c, print.width, print.height);
                Mark(map, m.x, m.y, qRgb(0, 0, 255));
            }
            for (const Point& d : print.deltas) {
                const Point m = PictureToMapPoint(d, print.width, print.height);
                Mark(map, m.x, m.y, qRgb(0, 160, 255));
            }
            Mark(map, rec.coreX, rec.coreY, qRgb(255, 0, 0));
            // A delta coordinate of -1 means no such delta was found, so nothing is marked.
            if (rec.delta1X != -1)
                Mark(map, rec.delta1X, rec.delta1Y, qRgb(0, 200, 0));
            if (rec.delta2X != -1)
                Mark(map, rec.delta2X, rec.delta2Y, qRgb(0, 200, 0));
            const std::string mapFile = base + "-map.png";
            map.save(QString::fromStdString(mapFile), "PNG");
            // word4 is printed divided by 10, so a value of 85 shows as a period of 8.5 px.
            std::printf("  %s  class %d (expected %d), period %.1f px", mapFile.c_str(), rec.patternClass,
                        ExpectedPatternClass(spec.cls), rec.word4 / 10.0);
        }
        std::printf("\n");
    }
    if (binary)
        dlclose(binary);
    return 0;
}
