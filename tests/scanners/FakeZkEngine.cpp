/*
 * Fakes the ZK fingerprint engine behind IZkEngine. Each Invoke appends a text line to the shared
 * FakeZkScript, property reads answer from that script, and the print-image method paints
 * FakeZkPixel into the image behind the given device context. RegisterFakeZk resets the script and
 * installs a factory that counts the engines it makes. The engine passes the host's image-event
 * sink into the script, so a test can fire the event.
 */
#include "FakeZkEngine.h"

#include <QImage>

namespace tessa::test {
namespace {

class FakeZkEngine : public IZkEngine {
public:
    QVariant Invoke(int id, ZkCall call, const QVariantList& args) override
    {
        FakeZkScript& s = Zk();
        switch (call) {
        case ZkCall::PropertyPut:
            s.calls.append(QStringLiteral("put %1 %2").arg(id).arg(args.value(0).toString()));
            return {};
        case ZkCall::PropertyGet:
            s.calls.append(QStringLiteral("get %1").arg(id));
            if (id == kZkImageWidth)
                return s.width;
            if (id == kZkImageHeight)
                return s.height;
            if (id == kZkText50)
                return QStringLiteral("fake engine");
            // Any property other than the size and text ones reads as 7.
            return 7;
        case ZkCall::Method:
            break;
        }
        if (id == kZkPrintImage) {
            QImage* dc = ZkDeviceContextImage(args.value(0));
            // Arguments 3 and 4 carry width and height. Drawing is clipped to the device image, so
            // a smaller image is never written past its edge.
            const int w = args.value(3).toInt(), h = args.value(4).toInt();
            s.calls.append(QStringLiteral("12 %1x%2").arg(w).arg(h));
            if (dc)
                for (int y = 0; y < h && y < dc->height(); ++y)
                    for (int x = 0; x < w && x < dc->width(); ++x)
                        dc->scanLine(y)[x] = FakeZkPixel(x, y, w, h);
            return {};
        }
        s.calls.append(QString::number(id));
        if (id == kZkBeginEngine)
            return static_cast<qlonglong>(s.beginResult);
        // Method 212 answers 1. Every other method except 26 answers an empty QVariant.
        if (id == kZkMethod212)
            return 1;
        return {};
    }

    void SetImageEventSink(std::function<void(bool*)> sink) override { Zk().fire = std::move(sink); }
};

}  // namespace

FakeZkScript& Zk()
{
    static FakeZkScript script;
    return script;
}

void RegisterFakeZk()
{
    // Resetting the script here clears calls, counts and any event sink left by an earlier test.
    Zk() = FakeZkScript();
    RegisterZkEngineFactory([] {
        ++Zk().engines;
        return std::make_unique<FakeZkEngine>();
    });
}

void UnregisterFakeZk()
{
    RegisterZkEngineFactory({});
    Zk() = FakeZkScript();
}

uint8_t FakeZkPixel(int x, int y, int w, int h)
{
    if (x < w / 4 && y < h / 4)
        return 255;
    // Example for 300x400: (10, 10) lies in the 75x100 corner and gives 255; (200, 200) gives 20 +
    // 200*200/400 = 120.
    return static_cast<uint8_t>(20 + 200 * y / h);
}

}  // namespace tessa::test
