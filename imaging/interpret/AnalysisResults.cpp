/*
 * Writes the results of an interpretation: WriteAnalysisResults runs the report, the record keys,
 * the caller's callback and the three pictures in turn, and ignores each step's result, so a
 * failed write never stops the later ones.
 */
#include "interpret/AnalysisResults.h"

#include "analysis/AnalysisCommon.h"
#include "core/AtomicFile.h"
#include "core/Paths.h"
#include "core/RecordStore.h"
#include "core/TessaDoc.h"
#include "interpret/ResultPictures.h"

namespace tessa {

ResultPaths ResultPaths::Of(const CTessaDoc& doc)
{
    return {doc.GetAnalysePath(), doc.GetFacePath(), doc.GetImgAPath(), doc.GetImgMIPath()};
}

bool WriteAnalyseTxt(const QString& path, const QStringList& lines)
{
    return WriteFileWholeOrTell(path, [&](QIODevice& out) {
        WriteReportLines(out, lines);
        return true;
    });
}

bool StoreResultKeys(const Interpretation& result, CRecordStore& store)
{
    for (const auto& [key, value] : result.keys)
        store.Set(key, value);
    return SaveRecordOrTell(store);
}

bool SaveResultPicture(const QImage& image, const QString& path)
{
    // A null image makes the callback return false before anything is saved.
    return WriteFileWholeOrTell(path, [&](QIODevice& out) { return !image.isNull() && image.save(&out, "PNG"); });
}

ResultImages DrawResultImages(const Interpretation& result)
{
    FaceTexts texts;
    texts.scaleTitle = result.text(2510, -1);
    // Part 1 of texts 1202 to 1210, one name per intelligence, handed to the face drawing.
    for (int j = 0; j < 9; ++j)
        texts.names[j] = result.text(1202 + j, 1);
    // Without endings and branches there are no shares: the face and chart stand even.
    const double share2 = result.hasShares ? result.share2 : 0.5;
    const double balance1 = result.hasShares ? result.balance1 : 0.5;

    ResultImages images;
    images.face = DrawFace(static_cast<float>(share2), static_cast<float>(result.score), result.dominant, texts);
    // The test point is mapped from -1..1 onto 0..1, with y turned over: testX 0 gives 0.5, testY
    // 1 gives 0.
    images.chart = DrawTypeChart(result.score, balance1, (result.testX + 1) * 0.5, 1 - (result.testY + 1) * 0.5,
                                 ChartBackgroundPath(result.text(5202, -1)));
    images.intelligence = DrawIntelligenceChart(result.a, result.v);
    return images;
}

ResultImages WriteAnalysisResults(const Interpretation& result, CRecordStore& store, const ResultPaths& paths,
                                  const std::function<void()>& afterKeys)
{
    WriteAnalyseTxt(paths.analyse, result.lines);
    StoreResultKeys(result, store);
    if (afterKeys)
        afterKeys();
    ResultImages images = DrawResultImages(result);
    SaveResultPicture(images.face, paths.face);
    SaveResultPicture(images.chart, paths.imgA);
    SaveResultPicture(images.intelligence, paths.imgMI);
    return images;
}

}  // namespace tessa
