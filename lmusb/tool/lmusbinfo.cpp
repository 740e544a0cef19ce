// lmusbinfo: opens a scanner and prints its status record, name and version.
//   lmusbinfo [--index N]            print and end
//   lmusbinfo --show                 the control's live window
//   lmusbinfo --grab FILE.png        a picture of the window with the first frame
// The scanner comes from the settings "UsbVendorId"/"UsbProductId" (real scanners
// through libusb), else from the simulated bus.
#include "lmusb/lm_device_choice.h"
#include "lmusb/lm_usb_device.h"
#include "lmusb/lmusb_control.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A host that ignores timer requests and device-change posts; PrintInfo only reads the device once
// and ends, without an event loop.
class InfoHost : public lmusb::LmHost {
public:
    void SetTimer(int, uint32_t) override {}
    void KillTimer(int) override {}
    void PostDeviceChange(const lmusb::LmDeviceEvent&) override {}
};

// Exit code 2 sets bad arguments apart from exit code 1, which means no scanner could be opened.
int Usage()
{
    std::fprintf(stderr, "usage: lmusbinfo [--index N] | --show | --grab FILE.png\n");
    return 2;
}

int PrintInfo(int index)
{
    QSettings settings(QStringLiteral("Voran"), QStringLiteral("Tessivo"));
    const std::string vendor = settings.value(QLatin1String(lmusb::kUsbVendorIdKey)).toString().toStdString();
    const std::string product = settings.value(QLatin1String(lmusb::kUsbProductIdKey)).toString().toStdString();
    lmusb::LmTransportFactory factory = lmusb::ChooseTransport(vendor, product);
    uint16_t id = 0;
    // The printed transport label counts as libusb only when both settings parse as USB ids; `id`
    // is overwritten by the second parse and then unused.
    const bool real = lmusb::ParseUsbId(vendor, &id) && lmusb::ParseUsbId(product, &id);
    std::printf("transport: %s\n", real ? "libusb" : "simulated scanner");
    std::printf("scanners present: %d\n", lmusb::LmUsbDevice::GetDeviceCount(factory));

    InfoHost host;
    lmusb::LmUsbDevice device(factory, &host, nullptr);
    device.SetWindowExists(true);
    if (!device.Start(index)) {
        std::printf("no scanner could be opened\n");
        return 1;
    }
    device.ReadStatus(true);
    std::printf("status:");
    for (int i = 0; i < lmusb::kStatusBytes; ++i)
        std::printf(" %02X", device.CachedStatus(i));
    // Only the signature byte is judged; the other status bytes are printed raw.
    std::printf("\nsignature: %s\n", device.CachedStatus(lmusb::kStSignature) == lmusb::kStatusSignature ? "ok" : "bad");
    std::printf("name: %s\n", device.GetDeviceName().c_str());
    std::printf("version: %d\n", device.GetVer(false));
    return 0;
}

int ShowOrGrab(int argc, char** argv, const char* grabFile)
{
    QApplication app(argc, argv);
    std::unique_ptr<CLmUsbCtrl> control(lmusb::ControlFactory()(LMUSB_INTERFACE_VERSION));
    // The sensor is 9.2 x 14 mm.
    control->CreateWindow(nullptr, 0, 0, 263, 400);
    QWidget* window = control->GetWindow();
    window->setWindowTitle(QStringLiteral("lmusbinfo"));
    if (!control->Start(-1)) {
        std::fprintf(stderr, "no scanner could be opened\n");
        return 1;
    }
    control->SetFormat(0);
    // Power comes after the format is set; on the simulated bus, bulk reads time out while the
    // sensor is unpowered, so no frame would arrive without it.
    control->SetPower(true);
    if (!grabFile) {
        window->show();
        const int result = app.exec();
        control->Stop();
        return result;
    }
    // 512 x 576 is the tallest frame format, so any current frame fits the probe buffer.
    std::vector<uint8_t> probe(512 * 576);
    QElapsedTimer waited;
    waited.start();
    // Polls for up to 10 s, processing events so the window can paint; after a timeout the window
    // is still grabbed, possibly without a frame.
    while (!control->GetImage(probe.data(), 512, 576) && waited.elapsed() < 10000) {
        app.processEvents();
        QThread::msleep(10);
    }
    const bool saved = window->grab().save(QString::fromLocal8Bit(grabFile));
    control->Stop();
    if (!saved)
        std::fprintf(stderr, "could not write %s\n", grabFile);
    return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int index = -1;
    // --show and --grab are recognised only as the sole option (argc exactly 2 or 3).
    if (argc == 2 && std::strcmp(argv[1], "--show") == 0)
        return ShowOrGrab(argc, argv, nullptr);
    if (argc == 3 && std::strcmp(argv[1], "--grab") == 0)
        return ShowOrGrab(argc, argv, argv[2]);
    // Any other argument, or --index with no value, prints usage; a non-numeric index becomes 0
    // through atoi.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--index") == 0 && i + 1 < argc)
            index = std::atoi(argv[++i]);
        else
            return Usage();
    }
    return PrintInfo(index);
}
