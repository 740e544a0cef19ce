// The vendor protocol and the settings of the scanner control, over a scripted
// transport on a manual clock.
#include "lm_test_support.h"
#include "lmusb/lm_device_choice.h"

#include <gtest/gtest.h>

#include <random>

using lmtest::Bytes;
using lmtest::ScriptedRig;
using lmtest::Packet;
using namespace lmusb;

namespace {

// Checks the exact packets that OpenDevice sends, in order: one forced 16-byte status read, two
// 9-byte register reads covering name registers 32..47, then power on. Only after those does it
// check the state the open leaves behind.
TEST(LmProtocol, OpenReadsStatusAndNameAndPowersOn)
{
    ScriptedRig rig;
    rig.device->OpenDevice();
    // The scripted scanner answers each register read with one leading byte and then eight name
    // characters. The default name "ABCD0020" therefore fills the first half, and the second half
    // comes back as zeros.
    const std::vector<Packet> expected = {
        Bytes({0xC0, 0xD6, 0, 0, 0, 0, 0x10, 0}),  // forced status
        Bytes({0xC0, 0xD4, 0x20, 0, 0, 0, 9, 0}),  // name, registers 32..39
        Bytes({0xC0, 0xD4, 0x28, 0, 0, 0, 9, 0}),  // registers 40..47
        Bytes({0x40, 0xD0, 1, 0, 0, 0, 0, 0}),     // power on
    };
    EXPECT_EQ(rig.scanner->Setups(), expected);
    EXPECT_TRUE(rig.device->IsOpen());
    EXPECT_EQ(rig.device->GetDeviceName(), "ABCD0020");
    EXPECT_EQ(rig.device->GetVer(false), 2);
    // Both rotate flags follow from the version: the version test below expects rotateX to equal
    // version != 1, and the default status version is 2.
    EXPECT_TRUE(rig.device->State().rotateX && rig.device->State().rotateY);
    EXPECT_TRUE(rig.host.HasTimer(kTimerRedraw));
    EXPECT_FALSE(rig.device->IsBusy());
}

// One setter call as a table row. `call` runs it on an opened device, `result` is its expected
// return, and `sent` lists the exact setup packets. An empty `sent` means the call must refuse
// before any transfer.
struct SettingCase {
    const char* what;
    std::function<bool(LmUsbDevice&)> call;
    bool result;
    std::vector<Packet> sent;
};

TEST(LmProtocol, SettingsSendTheirSetupBytes)
{
    // Bytes 2..3 of each packet carry the little-endian value, so setters keep only a low byte.
    // SetExp(0x1234) sends 0x34, SetBr(300) sends 300 - 256 = 44 = 0x2C, and SetFormat(0x10002)
    // sends 2. SetLed puts on/off in byte 2 and the LED number in byte 3. WriteByte puts the data
    // in byte 2 and the register in byte 3. A wrong SetVer key is expected to report true yet send
    // nothing.
    const std::vector<SettingCase> cases = {
        {"SetExp(0x1234)", [](LmUsbDevice& d) { return d.SetExp(0x1234); }, true, {Bytes({0x40, 0xD1, 0x34, 0, 0, 0, 0, 0})}},
        {"SetBr(300)", [](LmUsbDevice& d) { return d.SetBr(300); }, true, {Bytes({0x40, 0xD2, 0x2C, 0, 0, 0, 0, 0})}},
        {"SetSpeed(5)", [](LmUsbDevice& d) { return d.SetSpeed(5); }, true, {Bytes({0x40, 0xD3, 1, 0, 0, 0, 0, 0})}},
        {"SetFormat(0x10002)", [](LmUsbDevice& d) { return d.SetFormat(0x10002); }, true, {Bytes({0x40, 0xBE, 2, 0, 0, 0, 0, 0})}},
        {"SetPwrOnSensor(true)", [](LmUsbDevice& d) { return d.SetPwrOnSensor(true); }, true, {Bytes({0x40, 0xD7, 1, 0, 0, 0, 0, 0})}},
        {"SetLed(3, true)", [](LmUsbDevice& d) { return d.SetLed(3, true); }, true, {Bytes({0x40, 0xD8, 1, 3, 0, 0, 0, 0})}},
        {"SetLed(2, false)", [](LmUsbDevice& d) { return d.SetLed(2, false); }, true, {Bytes({0x40, 0xD8, 0, 2, 0, 0, 0, 0})}},
        {"SetLed(-1, false)", [](LmUsbDevice& d) { return d.SetLed(-1, false); }, true, {Bytes({0x40, 0xD8, 0xFF, 0, 0, 0, 0, 0})}},
        {"SetLed(4, true)", [](LmUsbDevice& d) { return d.SetLed(4, true); }, false, {}},
        {"SetLed(-2, true)", [](LmUsbDevice& d) { return d.SetLed(-2, true); }, false, {}},
        {"WriteByte(32, 0x41)", [](LmUsbDevice& d) { return d.WriteByte(32, 0x41, 0); }, true, {Bytes({0x40, 0xD9, 0x41, 0x20, 0, 0, 0, 0})}},
        {"WriteByte(31)", [](LmUsbDevice& d) { return d.WriteByte(31, 1, 0); }, false, {}},
        // 288 would wrap into register 32 (the name).
        {"WriteByte(288)", [](LmUsbDevice& d) { return d.WriteByte(288, 1, 0); }, false, {}},
        {"WriteByte(256)", [](LmUsbDevice& d) { return d.WriteByte(256, 1, 0); }, false, {}},
        {"SetDeviceName(3 chars)", [](LmUsbDevice& d) { return d.SetDeviceName("abc", 0); }, false, {}},
        {"SetDeviceName(17 chars)", [](LmUsbDevice& d) { return d.SetDeviceName("abcdefghijklmnopq", 0); }, false, {}},
        {"SetDeviceName(null)", [](LmUsbDevice& d) { return d.SetDeviceName(nullptr, 0); }, false, {}},
        {"SetVer(3, wrong key)", [](LmUsbDevice& d) { return d.SetVer(3, 12345); }, true, {}},
        {"SetVer(256, key)", [](LmUsbDevice& d) { return d.SetVer(256, LmVersionKey(256)); }, false, {}},
        {"ReadStatus(forced)", [](LmUsbDevice& d) { return d.ReadStatus(true); }, true, {Bytes({0xC0, 0xD6, 0, 0, 0, 0, 0x10, 0})}},
        {"Commit", [](LmUsbDevice& d) { return d.CommitSettings(); }, true, {Bytes({0x40, 0xDB, 0, 0, 0, 0, 0, 0})}},
    };
    // Each case gets its own rig, and Open clears the recorded packets, so only the packets of
    // this one call are compared.
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRig rig;
        ASSERT_TRUE(rig.Open());
        EXPECT_EQ(c.call(*rig.device), c.result);
        EXPECT_EQ(rig.scanner->Setups(), c.sent);
    }
}

// Setters report success and update the cache even when the transfer itself fails. They fail only
// once the device is gone.
TEST(LmProtocol, SettingsCacheTheirLowByteAndStayTrueWhenTheTransferFails)
{
    ScriptedRig rig;
    ASSERT_TRUE(rig.Open());
    // From here every transfer returns -1, including the setters' own packets.
    rig.scanner->reply = [](const LmSetup&, uint8_t*) { return -1; };
    EXPECT_TRUE(rig.device->SetExp(0x1234));
    EXPECT_TRUE(rig.device->SetSpeed(5));
    // Only the low byte is cached: 0x1234 is stored as 0x34.
    EXPECT_EQ(rig.device->CachedStatus(kStExposure), 0x34);
    EXPECT_EQ(rig.device->CachedStatus(kStSpeed), 5);
    // The failed writes still mark settings as needing a commit.
    EXPECT_TRUE(rig.device->IsDirty());
    // Unplugged: the getter still gives the cached byte.
    rig.scanner->present = false;
    // Both the device count and the presence flag are cleared, so the control cannot find or
    // reopen the scanner.
    rig.scanner->count = 0;
    // Ten milliseconds puts the cached status well past its freshness window, so the getters below
    // try a real read.
    rig.clock->Advance(10);
    // 52 is the cached 0x34. GetFormat gives -1 on the same failed read, so this particular getter
    // falls back to the cache.
    EXPECT_EQ(rig.device->GetExp(), 52);
    EXPECT_EQ(rig.device->GetFormat(), -1);
    EXPECT_FALSE(rig.device->SetExp(1));
}

TEST(LmProtocol, NameAndVersionWrites)
{
    ScriptedRig rig;
    ASSERT_TRUE(rig.Open());
    const uint32_t t0 = rig.clock->Now();
    EXPECT_TRUE(rig.device->SetDeviceName("WXYZ", 0));
    // "WXYZ" becomes sixteen single-register writes, one per name register 32..47. Positions after
    // the fourth are written as 0, which clears any longer old name.
    ASSERT_EQ(rig.scanner->sent.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        const uint8_t ch = i < 4 ? static_cast<uint8_t>("WXYZ"[i]) : 0;
        EXPECT_EQ(rig.scanner->sent[i].setup, Bytes({0x40, 0xD9, ch, 32 + i, 0, 0, 0, 0}));
        // The writes are 10 ms apart on the manual clock: write i goes out at t0 + 10*i, so
        // register 47 is written at t0 + 150.
        EXPECT_EQ(rig.scanner->sent[i].time, t0 + 10u * i);
    }
    rig.scanner->sent.clear();
    rig.clock->Advance(10);
    // A correct key writes the version into register 0x30 and then forces a status read so the
    // cache shows the new value.
    EXPECT_TRUE(rig.device->SetVer(3, LmVersionKey(3)));
    EXPECT_EQ(rig.scanner->Setups(),
              (std::vector<Packet>{Bytes({0x40, 0xD9, 3, 0x30, 0, 0, 0, 0}), Bytes({0xC0, 0xD6, 0, 0, 0, 0, 0x10, 0})}));
}

// The commit is debounced: each setting change restarts one commit timer, and only its last due
// time counts.
TEST(LmProtocol, TwoChangesOneSecondApartCommitOnceTwoSecondsAfterTheSecond)
{
    ScriptedRig rig;
    ASSERT_TRUE(rig.Open());
    const uint32_t t0 = rig.clock->Now();
    rig.device->SetBr(10);
    // Each setter waits a 300 ms settle time on the manual clock before returning.
    EXPECT_EQ(rig.clock->Now(), t0 + 300);  // the settle time
    // The second change comes 1000 ms after the first, long before the first change's commit would
    // be due.
    rig.clock->Set(t0 + 1000);
    rig.device->SetBr(20);
    // Stepping 1 ms at a time fires the timer at exactly its due millisecond, so the recorded
    // commit time is exact.
    for (uint32_t t = t0 + 1300; t <= t0 + 4000; t += 1) {
        rig.clock->Set(t);
        rig.host.FireDue();
    }
    // One commit only, because FakeHost keys timers by id and the second SetTimer replaced the
    // first due time.
    ASSERT_EQ(rig.scanner->Count(kReqCommit), 1);
    for (const auto& s : rig.scanner->sent) {
        if (s.setup[1] == kReqCommit) {
            // 2000 ms after the second change, which began at t0 + 1000, gives t0 + 3000.
            EXPECT_EQ(s.time, t0 + 3000);
        }
    }
    EXPECT_FALSE(rig.device->IsDirty());
    // After committing, the device has killed its timer. FireDue never removes timers on its own.
    EXPECT_FALSE(rig.host.HasTimer(kTimerCommit));
}

TEST(LmProtocol, StatusCacheLastsTwoMilliseconds)
{
    ScriptedRig rig;
    ASSERT_TRUE(rig.Open());
    // Advancing 3 ms first makes the status read done during open stale, so the next unforced read
    // must send.
    rig.clock->Advance(3);
    EXPECT_TRUE(rig.device->ReadStatus(false));
    // A second read in the same millisecond is served from the cache.
    EXPECT_TRUE(rig.device->ReadStatus(false));
    rig.clock->Advance(2);
    // An age of exactly 2 ms still counts as fresh, so the count stays at 1 after three unforced
    // reads.
    EXPECT_TRUE(rig.device->ReadStatus(false));
    EXPECT_EQ(rig.scanner->Count(kReqStatus), 1);
    EXPECT_TRUE(rig.device->ReadStatus(true));
    EXPECT_TRUE(rig.device->ReadStatus(true));
    // Forced reads always send, so two of them take the count from 1 to 3.
    EXPECT_EQ(rig.scanner->Count(kReqStatus), 3);
}

TEST(LmProtocol, BadSignatureStaysCachedButFails)
{
    ScriptedRig rig;
    ASSERT_TRUE(rig.Open());
    // A signature byte other than kStatusSignature marks the status record as invalid.
    rig.scanner->status[kStSignature] = 0x77;
    rig.scanner->status[kStFormat] = 2;
    rig.clock->Advance(10);
    // The read fails, but the record is still stored, as the next two checks show.
    EXPECT_FALSE(rig.device->ReadStatus(false));
    EXPECT_EQ(rig.device->CachedStatus(kStSignature), 0x77);
    EXPECT_EQ(rig.device->CachedStatus(kStFormat), 2);
    // Getters return -1 from a record with a bad signature even though its format byte holds 2.
    EXPECT_EQ(rig.device->GetFormat(), -1);
    EXPECT_EQ(rig.device->GetSpeed(), -1);
    // A bad signature counts as asleep.
    EXPECT_TRUE(rig.device->IsSleep());
}

TEST(LmProtocol, ShortRepliesAreFailedReads)
{
    ScriptedRig rig;
    ASSERT_TRUE(rig.Open());
    rig.scanner->status[kStFormat] = 1;
    // Only status requests are answered, and with 15 of the 16 bytes. Every other request fails.
    rig.scanner->reply = [&](const LmSetup& s, uint8_t* data) {
        if (s.Request() != kReqStatus)
            return -1;
        std::memcpy(data, rig.scanner->status.data(), 15);
        return 15;
    };
    rig.clock->Advance(10);
    EXPECT_FALSE(rig.device->ReadStatus(true));
    // A short status reply is treated as a failed read and does not overwrite the cached record,
    // whose format byte is still 0 from the open.
    EXPECT_EQ(rig.device->CachedStatus(kStFormat), 0);  // the cache keeps the old record

    // A name half of 8 bytes: the name stays empty and the scanner is not streamed.
    ScriptedRig named;
    // Register reads return 8 bytes instead of 9, status reads are whole, and other requests
    // succeed with no data.
    named.scanner->reply = [&](const LmSetup& s, uint8_t* data) {
        if (s.Request() == kReqStatus) {
            std::memcpy(data, named.scanner->status.data(), 16);
            return 16;
        }
        return s.Request() == kReqReadRegisters ? 8 : 0;
    };
    // A short name reply does not stop the open. It only leaves the name empty.
    ASSERT_TRUE(named.device->OpenDevice());
    EXPECT_EQ(named.device->GetDeviceName(), "");
}

TEST(LmProtocol, VersionFromStatusOrNameCharactersFourToSeven)
{
    // `byte7` goes into the status version byte, `name` is the scanner's name, and `version` is
    // what GetVer(true) must report.
    struct Case {
        uint8_t byte7;
        const char* name;
        int version;
    } cases[] = {
        {3, "ABCD0012", 3},       // the status byte wins
        {0, "ABCD0003", 1},
        {0, "ABCD00035", 1},      // only characters 4 to 7 count
        {0, "ABCD0012", 2},
        {0, "ABCD 9xy", 1},       // blanks before the number, digits until a non-digit
        {0, "ABCDxxxx", 2},       // no number: 0
        {50, "ABCD0001", 1},      // 50 is no valid version
        {0, "ABC", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRig rig;
        // A status version of 0 or the invalid 50 makes the device fall back to the number found
        // in the name.
        rig.scanner->status[kStVersion] = c.byte7;
        rig.scanner->name = c.name;
        ASSERT_TRUE(rig.device->OpenDevice());
        EXPECT_EQ(rig.device->GetVer(true), c.version);
        // rotateX is set from the version found at open: false only for version 1.
        EXPECT_EQ(rig.device->State().rotateX.load(), c.version != 1);
    }
    // Asleep (no status answer): 2, not cached.
    ScriptedRig rig;
    rig.scanner->status[kStVersion] = 1;
    ASSERT_TRUE(rig.device->OpenDevice());
    // Every transfer fails from here, as for a sleeping scanner.
    rig.scanner->reply = [](const LmSetup&, uint8_t*) { return -1; };
    // Ten milliseconds gets past the status cache, so GetVer(true) really tries to read.
    rig.clock->Advance(10);
    // A failed read yields 2 without touching the cached version.
    EXPECT_EQ(rig.device->GetVer(true), 2);
    // The unforced getter still gives the 1 cached during open.
    EXPECT_EQ(rig.device->GetVer(false), 1);
}

TEST(LmProtocol, VanishingOnPowerResetsTheState)
{
    ScriptedRig rig;
    ASSERT_TRUE(rig.Open());
    // The hook runs after the power packet is recorded and answered. It makes the scanner
    // disappear as if the power change unplugged it.
    rig.scanner->after = [&](const LmSetup& s) {
        if (s.Request() == kReqPower) {
            rig.scanner->count = 0;
            rig.scanner->present = false;
        }
    };
    // SetPower reports failure once the device is gone after the transfer.
    EXPECT_FALSE(rig.device->SetPower(false));
    // The whole state is reset: version -1, no current device, control endpoint 0, closed, and an
    // empty name.
    EXPECT_EQ(rig.device->State().version, -1);
    EXPECT_EQ(rig.device->GetCurrentDevice(), 0);
    EXPECT_EQ(rig.device->State().controlEp, 0u);
    EXPECT_FALSE(rig.device->IsOpen());
    EXPECT_EQ(rig.device->GetVer(false), 0);
    EXPECT_EQ(rig.device->GetDeviceName(), "");
}

// MakeDeviceObject has run but OpenDevice has not. Every call must answer with its failure value
// and send nothing.
TEST(LmProtocol, ClosedControlAnswersFalse)
{
    ScriptedRig rig;  // device object, nothing opened
    EXPECT_FALSE(rig.device->IsOpen());
    EXPECT_FALSE(rig.device->SetExp(1));
    EXPECT_FALSE(rig.device->SetPower(true));
    EXPECT_FALSE(rig.device->SetSleep(true));
    EXPECT_EQ(rig.device->GetFormat(), -1);
    EXPECT_EQ(rig.device->GetVer(true), 0);
    EXPECT_EQ(rig.device->ReadByte(40), 0);
    EXPECT_FALSE(rig.device->IsSleep());
    // Null outputs are accepted on a closed control, because the call returns before writing
    // through them.
    EXPECT_FALSE(rig.device->GetImageSize(nullptr, nullptr));
    EXPECT_TRUE(rig.scanner->sent.empty());
}

TEST(LmProtocol, OpenWithoutScannersLeavesTheControlClosed)
{
    ScriptedRig rig;
    // With no scanners, Open(0) fails in ScriptedTransport because 0 is not below the count.
    rig.scanner->count = 0;
    EXPECT_FALSE(rig.device->OpenDevice());
    // A failed open leaves the version at -1 and the control not busy.
    EXPECT_EQ(rig.device->State().version, -1);
    EXPECT_FALSE(rig.device->IsBusy());
    EXPECT_FALSE(rig.device->IsOpen());
}

TEST(LmProtocol, FrameSizeByFormat)
{
    struct Case {
        int format;
        bool ok;
        int height;
    } cases[] = {{0, true, 576}, {1, true, 288}, {2, true, 144}, {3, true, 576}, {4, false, 0}, {7, false, 0}};
    for (const Case& c : cases) {
        ScriptedRig rig;
        rig.scanner->status[kStFormat] = static_cast<uint8_t>(c.format);
        ASSERT_TRUE(rig.device->OpenDevice());
        int w = 0, h = 0;
        EXPECT_EQ(rig.device->GetImageSize(&w, &h), c.ok) << c.format;
        // On failure the outputs are left at their starting 0.
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(w, c.ok ? 512 : 0);
    }
}

// Random lengths, bytes and failures through open and every getter: no read past a
// reply, results in range.
TEST(LmProtocol, SeededRandomReplies)
{
    // The fixed seed makes every run of this test send the same replies.
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        ScriptedRig rig;
        // The reply shares `rng` by reference. One transfer in five fails, out transfers succeed
        // with no data, and in transfers fill a random length from 0 up to the requested length.
        rig.scanner->reply = [&](const LmSetup& s, uint8_t* data) {
            if (rng() % 5 == 0)
                return -1;
            if (!s.IsIn())
                return 0;
            const int n = static_cast<int>(rng() % (s.Length() + 1));
            for (int i = 0; i < n; ++i)
                data[i] = static_cast<uint8_t>(rng());
            // About half of the replies longer than 9 bytes get kStatusSignature at byte 9.
            if (n > 9 && rng() % 2)
                data[9] = kStatusSignature;
            return n;
        };
        // The open may fail here. The getters below must cope either way.
        rig.device->OpenDevice();
        for (int k = 0; k < 10; ++k) {
            // Three milliseconds between rounds lets the status cache expire, so each round can
            // trigger a fresh read.
            rig.clock->Advance(3);
            const int format = rig.device->GetFormat();
            EXPECT_GE(format, -1);
            EXPECT_LE(format, 255);
            // Forced and unforced version reads alternate from round to round.
            const int version = rig.device->GetVer(k % 2 == 0);
            EXPECT_GE(version, 0);
            // The upper bound of 49 matches the version test, where 50 is not accepted as a
            // version.
            EXPECT_LE(version, 49);
            rig.device->GetExp();
            rig.device->GetBr();
            rig.device->GetSpeed();
            rig.device->GetPower();
            rig.device->GetSensor();
            rig.device->GetPwrOnSensor();
            rig.device->GetLed(k % 4);
            // The name never grows past its 16 registers, whatever the replies held.
            EXPECT_LE(rig.device->GetDeviceName().size(), 16u);
            int w = 0, h = 0;
            rig.device->GetImageSize(&w, &h);
        }
    }
}

TEST(LmDeviceChoice, UsbIdsAreHexText)
{
    struct Case {
        const char* text;
        bool ok;
        uint16_t id;
    } cases[] = {{"04b4", true, 0x04B4}, {"0x1234", true, 0x1234}, {" FFFF ", true, 0xFFFF}, {"1", true, 1},
                 {"", false, 0},         {"0", false, 0},           {"12345", false, 0},      {"12g4", false, 0},
                 {"0x", false, 0},       {"-12", false, 0}};
    for (const Case& c : cases) {
        uint16_t id = 0;
        EXPECT_EQ(ParseUsbId(c.text, &id), c.ok) << c.text;
        EXPECT_EQ(id, c.id) << c.text;
    }
}

}  // namespace
