// lmusbinfo: opens a scanner and prints its status record, name and version.
//   lmusbinfo [--index N]
// The scanner comes from the settings "UsbVendorId"/"UsbProductId" (real scanners
// through libusb), else from the simulated bus.
#include "lmusb/lm_device_choice.h"
#include "lmusb/lm_usb_device.h"

#include <QCoreApplication>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class InfoHost : public lmusb::LmHost {
public:
    void SetTimer(int, uint32_t) override {}
    void KillTimer(int) override {}
    void PostDeviceChange(const lmusb::LmDeviceEvent&) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    int index = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--index") == 0 && i + 1 < argc) {
            index = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: lmusbinfo [--index N]\n");
            return 2;
        }
    }
    QSettings settings(QStringLiteral("Voran"), QStringLiteral("Tessivo"));
    const std::string vendor = settings.value(QStringLiteral("UsbVendorId")).toString().toStdString();
    const std::string product = settings.value(QStringLiteral("UsbProductId")).toString().toStdString();
    lmusb::LmTransportFactory factory = lmusb::ChooseTransport(vendor, product);
    uint16_t id = 0;
    const bool real = lmusb::ParseUsbId(vendor, &id) && lmusb::ParseUsbId(product, &id);
    std::printf("transport: %s\n", real ? "libusb" : "simulated scanner");
    std::printf("scanners present: %d\n", lmusb::LmUsbDevice::GetDeviceCount(factory));

    InfoHost host;
    lmusb::LmUsbDevice device(factory, &host, nullptr);
    device.SetWindowExists(true);
    if (!device.Start(index)) {
        std::printf("no scanner could be opened\n");
        device.Stop();
        return 1;
    }
    device.ReadStatus(true);
    std::printf("status:");
    for (int i = 0; i < lmusb::kStatusBytes; ++i)
        std::printf(" %02X", device.CachedStatus(i));
    std::printf("\nsignature: %s\n", device.CachedStatus(lmusb::kStSignature) == lmusb::kStatusSignature ? "ok" : "bad");
    std::printf("name: %s\n", device.GetDeviceName().c_str());
    std::printf("version: %d\n", device.GetVer(false));
    device.Stop();
    return 0;
}
