/*
 * Turns vendor and product ID text into 16-bit USB IDs and picks a transport factory from them.
 * When both IDs parse, the factory opens that device through libusb; otherwise it makes a
 * transport on the shared simulated bus.
 */
#include "lmusb/lm_device_choice.h"

#include "lmusb/libusb_transport.h"
#include "lmusb/sim_bus.h"

#include <cctype>

namespace lmusb {

bool ParseUsbId(const std::string& text, uint16_t* id)
{
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    // The 0x prefix is stripped only when a digit follows it. For example, "0x" alone keeps its x
    // and fails below, while " 0x1A2b " gives 0x1A2B.
    if (e - b > 2 && text[b] == '0' && (text[b + 1] == 'x' || text[b + 1] == 'X'))
        b += 2;
    // At most four hex digits are allowed, so the value always fits in 16 bits.
    if (b == e || e - b > 4)
        return false;
    unsigned value = 0;
    for (size_t i = b; i < e; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(text[i]))
                                                       ? text[i] - '0'
                                                       : std::tolower(static_cast<unsigned char>(text[i])) - 'a' + 10);
    }
    // Zero is refused as an ID, so "0000" makes the function fail.
    if (value == 0)
        return false;
    if (id)
        *id = static_cast<uint16_t>(value);
    return true;
}

LmTransportFactory ChooseTransport(const std::string& vendorText, const std::string& productText)
{
    uint16_t vendor = 0, product = 0;
    // If either ID fails to parse, the simulated bus is used. The IDs are captured by value, so
    // the factory does not depend on the strings.
    if (ParseUsbId(vendorText, &vendor) && ParseUsbId(productText, &product))
        return [vendor, product] { return MakeLibusbTransport(vendor, product); };
    return [] { return SimBus::Instance().MakeTransport(); };
}

}  // namespace lmusb
