// The working exports: enrolment, verification, search, the comparison of two
// templates and the drawing of a template, end to end on generated frames.
#include "kex_ops_fixture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>

namespace {

using tessa::printgen::PrintClass;

// Impression k of a finger on a sensor, rendered once per program.
const kex_test::SensorPrint& impression(int sensor, PrintClass cls, unsigned seed, int k)
{
    // Renders are cached for the whole program, keyed by sensor, class, seed and impression index.
    // std::map never moves its nodes on insert, so a returned reference stays valid while later
    // tests add entries.
    static std::map<std::tuple<int, int, unsigned, int>, kex_test::SensorPrint> cache;
    // One FingerMaster per class and seed, so the impressions of one finger on every sensor and
    // every index k come from the same master.
    static std::map<std::pair<int, unsigned>, tessa::printgen::FingerMaster> fingers;
    const auto key = std::make_tuple(sensor, static_cast<int>(cls), seed, k);
    auto it = cache.find(key);
    if (it == cache.end()) {
        tessa::printgen::PrintSpec spec;
        spec.cls = cls;
        spec.seed = seed;
        // The master is built only on the first request for this class and seed; later sensors and
        // impressions reuse it.
        auto f = fingers.find({static_cast<int>(cls), seed});
        if (f == fingers.end())
            f = fingers.emplace(std::make_pair(static_cast<int>(cls), seed), tessa::printgen::FingerMaster(spec)).first;
        // emplace returns the new node, so `it` points at the fresh render and the lookup is not
        // repeated.
        it = cache.emplace(key, kex_test::render_sensor_impression(sensor, f->second, k)).first;
    }
    return it->second;
}

// A uniform frame of raw_width × raw_height bytes, all 128. ABlankFrameIsNotCompared expects
// quality 0 and score 0 from it.
std::vector<std::uint8_t> blank_frame(int sensor)
{
    const SensorGeometry* g = sensor_geometry(sensor);
    // The width is widened to size_t before the multiply, so the product is taken in size_t.
    return std::vector<std::uint8_t>(static_cast<std::size_t>(g->raw_width) * g->raw_height, 128);
}

std::string header_name(const std::vector<std::uint8_t>& t)
{
    // Exactly KEX_NAME_BYTES bytes from the NAME offset. The length constructor keeps embedded
    // NULs, so the NUL padding takes part in comparisons.
    return std::string(reinterpret_cast<const char*>(t.data()) + kex_header::NAME, KEX_NAME_BYTES);
}

// ---------------------------------------------------------------------------
// Refusals

// The outputs of every export, filled with marks that a refusal must leave.
struct Outputs {
    // Both Guarded buffers start as kFill bytes throughout, body and guard. Their untouched()
    // therefore catches any write, inside the area or past it.
    Guarded tmpl{KEX_TEMPLATE_BUFFER_BYTES};
    Guarded image{400 * 400};
    // -7 marks every scalar output. The mm pair is marked 10 instead, because the draw rows also
    // use it as an input and set it back to 10 themselves.
    float quality = -7, strength = -7, score = -7;
    float w_mm = 10, h_mm = 10;
    int width = -7, height = -7;
    // Four -1 scores, one per entry of the four-template search lists below.
    std::vector<float> scores = std::vector<float>(4, -1.0f);

    // True only when every mark above still holds, including all four scores.
    bool untouched() const
    {
        return tmpl.untouched() && image.untouched() && quality == -7 && strength == -7 && score == -7 &&
               w_mm == 10 && h_mm == 10 && width == -7 && height == -7 &&
               std::all_of(scores.begin(), scores.end(), [](float v) { return v == -1.0f; });
    }
};

// Every row passes one bad argument or one altered template, and must return -1 with no output
// written.
TEST_F(KexOps, RefusalsLeaveEveryOutputAsItWas)
{
    const auto& a = finger_a();
    // TYPE 2 is the base of most rows. The TYPE 3 copy provides a patch origin to move, and the
    // TYPE 1 copy provides the stream after the header.
    const auto t2 = enrol(a, 2), t3 = enrol(a, 3), t1 = enrol(a, 1);
    ASSERT_FALSE(t2.empty());
    ASSERT_FALSE(t3.empty());
    ASSERT_FALSE(t1.empty());
    // Takes the template by value and pads it with zeros to the full buffer, so any header offset
    // can be set without touching the original.
    auto changed = [](std::vector<std::uint8_t> t, int at, std::uint8_t v) {
        t.resize(KEX_TEMPLATE_BUFFER_BYTES, 0);
        t[at] = v;
        return t;
    };
    // The SENSOR byte is set to 19 and the TYPE byte to 4, matching the sensor 19 argument rows.
    const auto sensor19 = changed(t2, kex_header::SENSOR, 19), type4 = changed(t2, kex_header::TYPE, 4);
    const auto patch_off = changed(t3, kex_header::PATCH_X0, 250);
    // The two bytes after the header are set to 835 high byte first: 835 >> 8 = 3 and 835 & 255 =
    // 67.
    auto fourier_long = changed(t1, KEX_HEADER_BYTES, 835 >> 8);
    fourier_long[KEX_HEADER_BYTES + 1] = 835 & 255;
    const std::uint8_t* raw = a.raw.data();
    // Four copies of one TYPE 2 template. With count 4 it fills the four scores in Outputs.
    std::vector<const std::uint8_t*> list = {t2.data(), t2.data(), t2.data(), t2.data()};

    using Call = std::function<int(Outputs&)>;
    // Each factory returns a Call whose arguments are captured by value when the rows are built.
    // The calls run later, each against a fresh Outputs.
    auto enroll = [&](const std::uint8_t* f, int sensor) {
        return Call([=](Outputs& o) { return kex_enroll(f, o.tmpl.data(), &o.quality, &o.strength, sensor); });
    };
    auto verify = [&](const std::uint8_t* f, const std::uint8_t* t, int sensor) {
        return Call([=](Outputs& o) { return kex_verify(f, t, &o.quality, &o.strength, &o.score, sensor); });
    };
    // The list is copied into the closure, so rows built from a temporary list such as {nullptr,
    // ...} keep their pointers alive.
    auto search_with = [&](std::vector<const std::uint8_t*> l, int count, int sensor) {
        return Call([=](Outputs& o) mutable {
            return kex_search(raw, const_cast<const unsigned char**>(l.data()), count, &o.quality, &o.strength,
                              o.scores.data(), sensor);
        });
    };
    auto tem_verify = [&](const std::uint8_t* x, const std::uint8_t* y) {
        return Call([=](Outputs& o) { return kex_tem_verify(x, y, &o.score); });
    };
    // The mm outputs are set to the requested value before the call, because mode 0 reads them as
    // inputs.
    auto draw = [&](const std::uint8_t* t, int mode, float mm) {
        return Call([=](Outputs& o) {
            o.w_mm = o.h_mm = mm;
            const int r = kex_temp_to_image(t, o.image.data(), &o.width, &o.height, &o.w_mm, &o.h_mm, 0, mode, 0);
            // The marks of the two mm outputs are taken back where they were inputs.
            auto same = [mm](float v) { return v == mm || (std::isnan(v) && std::isnan(mm)); };
            // On a refusal that left both mm values as given, they are set back to the mark 10, so
            // untouched() still holds. Any other value stays visible and fails the check. NaN
            // needs isnan, since NaN never equals itself.
            if (r == -1 && same(o.w_mm) && same(o.h_mm))
                o.w_mm = o.h_mm = 10;
            return r;
        });
    };
    // NaN and infinity serve as mm inputs that mode 0 must refuse, next to 0 and -5.
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        Call call;
    } rows[] = {
        {"enrol, sensor 19", enroll(raw, 19)},
        {"enrol, sensor -1", enroll(raw, -1)},
        {"enrol, null frame", enroll(nullptr, 3)},
        {"enrol, null template", Call([&](Outputs& o) { return kex_enroll(raw, nullptr, &o.quality, &o.strength, 3); })},
        {"enrol, null quality", Call([&](Outputs& o) { return kex_enroll(raw, o.tmpl.data(), nullptr, &o.strength, 3); })},
        {"verify, sensor 19", verify(raw, t2.data(), 19)},
        {"verify, null template", verify(raw, nullptr, 3)},
        {"verify, SENSOR 19", verify(raw, sensor19.data(), 3)},
        {"verify, TYPE 4", verify(raw, type4.data(), 3)},
        {"verify, patches off the grid", verify(raw, patch_off.data(), 3)},
        {"verify, flag stream too long", verify(raw, fourier_long.data(), 3)},
        {"verify, null score", Call([&](Outputs& o) { return kex_verify(raw, t2.data(), &o.quality, &o.strength, nullptr, 3); })},
        {"search, count 0", search_with(list, 0, 3)},
        {"search, count -3", search_with(list, -3, 3)},
        {"search, sensor 19", search_with(list, 4, 19)},
        {"search, first template null", search_with({nullptr, t2.data(), t2.data(), t2.data()}, 4, 3)},
        {"search, first template refused", search_with({type4.data(), t2.data(), t2.data(), t2.data()}, 4, 3)},
        {"search, null list", Call([&](Outputs& o) { return kex_search(raw, nullptr, 4, &o.quality, &o.strength, o.scores.data(), 3); })},
        {"search, null scores", Call([&](Outputs& o) {
             // The plain list is used here with a null scores pointer, so only that argument
             // differs from a valid search.
             return kex_search(raw, const_cast<const unsigned char**>(list.data()), 4, &o.quality, &o.strength, nullptr, 3);
         })},
        {"template comparison, a refused", tem_verify(patch_off.data(), t2.data())},
        {"template comparison, b refused", tem_verify(t2.data(), sensor19.data())},
        {"template comparison, null b", tem_verify(t2.data(), nullptr)},
        {"template comparison, null score", Call([&](Outputs&) { return kex_tem_verify(t2.data(), t3.data(), nullptr); })},
        {"drawing, mode 3", draw(t2.data(), 3, 10)},
        {"drawing, mode -1", draw(t2.data(), -1, 10)},
        {"drawing, mode 0 with 0 mm", draw(t2.data(), 0, 0)},
        {"drawing, mode 0 with -5 mm", draw(t2.data(), 0, -5)},
        {"drawing, mode 0 with NaN mm", draw(t2.data(), 0, nan)},
        {"drawing, mode 0 with infinite mm", draw(t2.data(), 0, inf)},
        {"drawing, refused template", draw(type4.data(), 1, 10)},
        {"drawing, null template", draw(nullptr, 1, 10)},
    };
    // Each row gets new Outputs. SCOPED_TRACE names the failing row in gtest output.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Outputs o;
        EXPECT_EQ(r.call(o), -1);
        EXPECT_TRUE(o.untouched());
    }

    // Nothing works before kex_init, nor after kex_finish; the drawing also
    // needs a sensor configured for a probe, which a fresh engine has not.
    kex_reset_state();
    // After kex_reset_state, every row must still be refused and leave its outputs, now for the
    // missing kex_init as well.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string("before kex_init: ") + r.what);
        Outputs o;
        EXPECT_EQ(r.call(o), -1);
        EXPECT_TRUE(o.untouched());
    }
    // Calls with valid arguments, used only where the engine state alone must make them fail.
    const Call valid[] = {enroll(raw, 3), verify(raw, t2.data(), 3), search_with(list, 4, 3),
                          tem_verify(t2.data(), t3.data()), draw(t2.data(), 1, 10)};
    // Pass 0 runs after kex_reset_state, before any kex_init. Pass 0 ends with kex_finish, so pass
    // 1 runs after kex_finish.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Call& call : valid) {
            Outputs o;
            EXPECT_EQ(call(o), -1) << (pass == 0 ? "before kex_init" : "after kex_finish");
            EXPECT_TRUE(o.untouched());
        }
        // Once initialised, the drawing alone must still fail. Here only kex_getsizes is seen to
        // set the probe sensor (in the drawing TYPE 3 row and in
        // DrawingSizesFollowTheProbeSensor), and it is not called.
        ASSERT_EQ(kex_init(), 0);
        Outputs o;
        EXPECT_EQ(draw(t2.data(), 1, 10)(o), -1) << "no sensor configured for a probe yet";
        EXPECT_TRUE(o.untouched());
        // Closing the engine here makes the second pass test the state after kex_finish.
        kex_finish();
    }
}

// Fails allocation 1, 2, 3, … of each call until a run succeeds. Every failing run must return -1,
// write no output and leave the live allocation count as before.
TEST_F(KexOps, AFailureAtAnyAllocationGivesMinusOneAndLeavesTheOutputsAndNothingAllocated)
{
    const auto& a = finger_a();
    const auto& b = finger_b();
    // t1_4 is a TYPE 1 template enrolled on sensor 4. It puts another grid into the comparisons on
    // sensor 3.
    const auto t2 = enrol(a, 2), t3 = enrol(a, 3), t3b = enrol(b, 3);
    const auto t1_4 = enrol(impression(4, PrintClass::LeftLoop, 21, 0), 1);
    ASSERT_FALSE(t1_4.empty());
    // TYPE 2 mode: one marked template of another grid (its score is written
    // only when its comparison succeeded); TYPE 3 mode: the prescreen and up to
    // three comparisons before any score is written.
    const std::vector<const std::uint8_t*> mode2 = {t2.data(), t1_4.data(), t2.data()};
    const std::vector<const std::uint8_t*> mode3 = {t3b.data(), t3.data(), t3b.data(), t3.data()};
    using Call = std::function<int(Outputs&)>;
    const struct {
        const char* what;
        Call call;
    } rows[] = {
        {"enrol TYPE 3", [&](Outputs& o) { return kex_enroll(a.raw.data(), o.tmpl.data(), &o.quality, &o.strength, 3); }},
        {"verify across grids",
         [&](Outputs& o) { return kex_verify(a.raw.data(), t1_4.data(), &o.quality, &o.strength, &o.score, 3); }},
        {"search TYPE 2 mode",
         [&](Outputs& o) {
             // Three entries here instead of four, with only the middle one marked -1.
             o.scores = {0.5f, -1.0f, 0.5f};
             const int r = kex_search(a.raw.data(), const_cast<const unsigned char**>(mode2.data()), 3, &o.quality,
                                      &o.strength, o.scores.data(), 3);
             // A refusal that kept the three marks is mapped back to the four -1 marks, so
             // untouched() applies unchanged.
             if (r == -1 && o.scores == std::vector<float>{0.5f, -1.0f, 0.5f})
                 o.scores.assign(4, -1.0f);
             return r;
         }},
        {"search TYPE 3 mode",
         [&](Outputs& o) {
             return kex_search(a.raw.data(), const_cast<const unsigned char**>(mode3.data()), 4, &o.quality,
                               &o.strength, o.scores.data(), 3);
         }},
        {"template comparison across grids", [&](Outputs& o) { return kex_tem_verify(t3.data(), t1_4.data(), &o.score); }},
        {"drawing TYPE 3",
         [&](Outputs& o) {
             // All seven outputs go to o.width just to configure sensor 3 for the probe, which the
             // drawing needs. width is then reset to its mark.
             kex_getsizes(&o.width, &o.width, &o.width, &o.width, &o.width, &o.width, &o.width, 3);
             o.width = -7;
             return kex_temp_to_image(t3.data(), o.image.data(), &o.width, &o.height, &o.w_mm, &o.h_mm, 0, 2, 0);
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // nth is the index of the allocation made to fail. The loop ends at the first run that
        // succeeds, so nth ends one past the last allocation the call needs.
        int nth = 1;
        for (;; ++nth) {
            // A fresh engine each time: the first use of a transform size
            // allocates too.
            restart();
            // restart() drops the enrolment type, so TYPE 3 is chosen again before each run. This
            // makes the enrol row build a TYPE 3 template.
            kex_setcomp(3);
            // Counted after restart and setcomp, so only the call's own allocations can change it.
            // Success must also leave the count as before.
            const long live = engine_live_allocations();
            Outputs o;
            engine_fail_allocation(nth);
            const int result = r.call(o);
            // Turned off right after the call, so the checks and the next restart allocate
            // normally.
            engine_fail_allocation(0);
            EXPECT_EQ(engine_live_allocations(), live) << "allocation " << nth;
            if (result == 0)
                break;
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(o.untouched()) << "allocation " << nth;
            // Bounds the loop if a call never succeeds.
            ASSERT_LT(nth, 400);
        }
        // nth > 1 proves the first run failed, so each call allocates at least once.
        EXPECT_GT(nth, 1);
    }
}

// ---------------------------------------------------------------------------
// Enrolment and verification

TEST_F(KexOps, EnrolmentBuildsTheChosenTypeWithTheEnrolmentHeader)
{
    // Enrols in every TYPE on sensor 3 and checks the size, the header fields and the copy kept by
    // the engine.
    const auto& a = finger_a();
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        ASSERT_EQ(kex_setcomp(type), 0);
        int o[7];
        // Output 3 of kex_getsizes is taken as the template size of the current type on sensor 3.
        ASSERT_EQ(kex_getsizes(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], 3), 0);
        // A buffer of exactly that size. A write past it would show in the guard bytes.
        Guarded out(static_cast<std::size_t>(o[3]));
        float quality = -1, strength = -1;
        ASSERT_EQ(kex_enroll(a.raw.data(), out.data(), &quality, &strength, 3), 0);
        EXPECT_TRUE(out.guard_intact());
        const std::vector<std::uint8_t> t = out.bytes();
        // "NO NAME" plus nine NULs makes the 16 bytes. The explicit length keeps the NULs in the
        // expected string.
        EXPECT_EQ(header_name(t), std::string("NO NAME\0\0\0\0\0\0\0\0\0", 16));
        int v = -1;
        // All five numeric header fields are read back and must be 0.
        for (auto get : {kex_get_template_ID, kex_get_template_EID, kex_get_template_PASSWORD,
                         kex_get_template_ADMINLEVEL, kex_get_template_SCHEDULE}) {
            EXPECT_EQ(get(t.data(), &v), 0);
            EXPECT_EQ(v, 0);
        }
        // FINGER 10 and SECURITY 3 are written by enrolment. TYPE follows kex_setcomp, and SENSOR
        // follows the sensor argument.
        EXPECT_EQ(t[kex_header::FINGER], 10);
        EXPECT_EQ(t[kex_header::SECURITY], 3);
        EXPECT_EQ(t[kex_header::TYPE], type);
        EXPECT_EQ(t[kex_header::SENSOR], 3);
        EXPECT_GT(quality, 0.5f);
        EXPECT_GT(strength, 0.0f);
        EXPECT_EQ(check_template(t.data()), 0);
        // The template the engine keeps is the one built, with the engine's NAME.
        EXPECT_EQ(std::memcmp(t.data() + kex_header::BLOCKS, state().template_buffer + kex_header::BLOCKS,
                              t.size() - kex_header::BLOCKS),
                  0);
    }
}

TEST_F(KexOps, LoadsNeverChangeTheEnrolmentType)
{
    const auto& a = finger_a();
    const auto t3 = enrol(a, 3);
    // A TYPE 3 template is enrolled first, then TYPE 2 is chosen. Its size on sensor 3 is 348
    // bytes.
    ASSERT_EQ(kex_setcomp(2), 0);
    int o[7];
    ASSERT_EQ(kex_getsizes(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], 3), 0);
    ASSERT_EQ(o[3], 348);
    // Verify, search, template comparison and drawing each load the TYPE 3 template in turn.
    EXPECT_GT(verify(finger_a_moved(), t3), 0.7f);
    std::vector<float> scores = {-1.0f};
    ASSERT_EQ(search(finger_a_moved(), {t3.data()}, scores), 0);
    float score = -1;
    ASSERT_EQ(kex_tem_verify(t3.data(), t3.data(), &score), 0);
    float w_mm = 0, h_mm = 0;
    int w = 0, h = 0;
    std::vector<std::uint8_t> image(400 * 400);
    ASSERT_EQ(kex_temp_to_image(t3.data(), image.data(), &w, &h, &w_mm, &h_mm, 0, 1, 0), 0);

    // The next enrolment must still build TYPE 2 into 348 bytes, and comp_type must stay 2.
    Guarded out(348);
    float quality = -1, strength = -1;
    ASSERT_EQ(kex_enroll(a.raw.data(), out.data(), &quality, &strength, 3), 0);
    EXPECT_TRUE(out.guard_intact());
    EXPECT_EQ(out.bytes()[kex_header::TYPE], 2);
    EXPECT_EQ(state().comp_type, 2);
}

TEST_F(KexOps, ABlankFrameIsNotCompared)
{
    const auto t = enrol(finger_a(), 2);
    const auto blank = blank_frame(3);
    float quality = -1, strength = -1, score = -1;
    // A blank frame is not an error: the call returns 0 and reports quality 0 and score 0.
    ASSERT_EQ(kex_verify(blank.data(), t.data(), &quality, &strength, &score, 3), 0);
    EXPECT_EQ(quality, 0.0f);
    EXPECT_EQ(score, 0.0f);
    std::vector<const std::uint8_t*> list = {t.data(), t.data()};
    // One marked and one unmarked score. Both become 0, so a blank probe zeroes every score
    // whatever its mark.
    std::vector<float> scores = {-1.0f, 0.3f};
    ASSERT_EQ(kex_search(blank.data(), const_cast<const unsigned char**>(list.data()), 2, &quality, &strength,
                         scores.data(), 3),
              0);
    EXPECT_EQ(scores, (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(KexOps, VerificationTellsTheSameFingerFromAnotherAcrossSensors)
{
    // One finger pressed on sensor 3 and on sensor 4 (another grid), and a
    // second finger.
    const auto& a3 = impression(3, PrintClass::LeftLoop, 21, 0);
    // a3 and a4 come from the same finger (seed 21), on sensors 3 and 4. b3 is another finger
    // (seed 22) on sensor 3.
    const auto& a4 = impression(4, PrintClass::LeftLoop, 21, 1);
    const auto& b3 = impression(3, PrintClass::LeftLoop, 22, 0);
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        const auto t_a4 = enrol(a4, type), t_b3 = enrol(b3, type);
        // Genuine pairs must score above 0.6 and impostor pairs below 0.4 in every TYPE.
        EXPECT_GT(verify(a3, t_a4), 0.6f);
        EXPECT_LT(verify(a3, t_b3), 0.4f);
    }
}

// ---------------------------------------------------------------------------
// Search

TEST_F(KexOps, WithoutMarksASearchComparesNothing)
{
    const auto t2 = enrol(finger_a(), 2), t3 = enrol(finger_a(), 3);
    const float nan = std::nanf("");
    // The first template is TYPE 2 and no score is -1, so nothing is compared. Every value, even
    // 1e9, comes back exactly, despite the TYPE 3 entry.
    std::vector<float> scores = {0.25f, -0.5f, 3.0f, 1e9f};
    ASSERT_EQ(search(finger_a_moved(), {t2.data(), t2.data(), t3.data(), t2.data()}, scores), 0);
    EXPECT_EQ(scores, (std::vector<float>{0.25f, -0.5f, 3.0f, 1e9f}));
    // NaN is not a mark either: it comes back as NaN. isnan is needed because EXPECT_EQ cannot
    // match NaN.
    scores = {nan, 0.0f};
    ASSERT_EQ(search(finger_a_moved(), {t2.data(), t2.data()}, scores), 0);
    EXPECT_TRUE(std::isnan(scores[0]));
    // With a TYPE 3 template first and no mark, every score is written 0, NaN included.
    scores = {0.25f, -0.5f, 3.0f, nan};
    ASSERT_EQ(search(finger_a_moved(), {t3.data(), t2.data(), t3.data(), t3.data()}, scores), 0);
    EXPECT_EQ(scores, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST_F(KexOps, TypeThreeSearchComparesAtMostThreeMarkedComparableTemplatesAndFindsTheMate)
{
    const auto& probe = finger_a_moved();
    // Enrolling the probe's own frame gives the nearest possible template.
    const auto mate = enrol(probe, 3);  // the probe's own frame enrolled again
    const auto other = enrol(finger_b(), 3), third = enrol(print(3, PrintClass::RightLoop, 13), 3);
    const auto type2 = enrol(probe, 2);
    const auto grid4 = enrol(impression(4, PrintClass::LeftLoop, 21, 0), 3);
    // Far ones: other fingers with their global features moved away.
    auto far = [](std::vector<std::uint8_t> t, float by) {
        float v;
        std::uint8_t* at = t.data() + KEX_HEADER_BYTES + KEX_PATCH_BODY_BYTES + KEX_SEARCH_SCALARS;
        std::memcpy(&v, at, 4);
        v += by;
        std::memcpy(at, &v, 4);
        return t;
    };
    std::vector<std::vector<std::uint8_t>> far_ones;
    // Odd k shift finger_b and even k shift the right loop, by 0.05 × (k + 1), so from 0.05 up to
    // 2.0.
    for (int k = 0; k < 40; ++k)
        far_ones.push_back(far(k % 2 ? other : third, 0.05f * static_cast<float>(k + 1)));

    // 100 entries with the mate at 57. Since 57 % 10 = 7, neither special case below overwrites
    // it.
    constexpr int kCount = 100, kMate = 57;
    std::vector<const std::uint8_t*> list(kCount);
    std::vector<float> marks(kCount, -1.0f);
    std::vector<int> unmarked, foreign;
    for (int i = 0; i < kCount; ++i) {
        // Each entry starts as a far one, cycling through the 40.
        list[i] = far_ones[i % far_ones.size()].data();
        // Entries 3, 13, …, 93 hold the mate with mark 0.5. Only -1 marks an entry for comparison.
        if (i % 10 == 3) {  // the mate again, unmarked: it must not be scored
            list[i] = mate.data();
            marks[i] = 0.5f;
            unmarked.push_back(i);
        } else if (i % 10 == 6) {  // marked but not comparable: TYPE 2, another grid, none
            // Entries 6, 26, 46, 66 and 86 are TYPE 2; 16 and 76 are null; 36, 56 and 96 are on
            // grid 4. All keep the -1 mark.
            list[i] = i % 20 == 6 ? type2.data() : (i % 30 == 16 ? nullptr : grid4.data());
            foreign.push_back(i);
        }
    }
    // Set after the loop, so the mate at 57 is marked even if the cycle put something else there.
    list[kMate] = mate.data();
    marks[kMate] = -1.0f;
    std::vector<float> scores = marks;
    ASSERT_EQ(search(probe, list, scores), 0);
    // At most three scores are written nonzero; everything not fully compared is 0.
    EXPECT_LE(std::count_if(scores.begin(), scores.end(), [](float v) { return v != 0.0f; }), 3);
    EXPECT_GT(scores[kMate], 0.7f);
    for (int i : unmarked)
        EXPECT_EQ(scores[i], 0.0f) << i;
    for (int i : foreign)
        EXPECT_EQ(scores[i], 0.0f) << i;

    // The prescreen keeps the mate among the nearest and among the three.
    int nearest[KEX_PRESCREEN_KEEP], near_count = 0, chosen[KEX_PRESCREEN_FULL];
    // The prescreen is called directly with the original marks, not the scores the search wrote.
    // The mate must rank first among the nearest and be among the chosen.
    const int c = search_prescreen(list.data(), kCount, marks.data(), nearest, &near_count, chosen);
    EXPECT_EQ(near_count, KEX_PRESCREEN_KEEP);
    EXPECT_EQ(c, KEX_PRESCREEN_FULL);
    EXPECT_EQ(nearest[0], kMate);
    EXPECT_TRUE(std::count(chosen, chosen + c, kMate));
    // No unmarked or incomparable entry may be among the nearest.
    for (int j = 0; j < near_count; ++j)
        EXPECT_TRUE(std::find(unmarked.begin(), unmarked.end(), nearest[j]) == unmarked.end() &&
                    std::find(foreign.begin(), foreign.end(), nearest[j]) == foreign.end());
}

TEST_F(KexOps, TemplatesOfMixedSensorsAndTypesScoreInASearchAsEachAlone)
{
    // TYPE 0 and 1 comparisons change the probe's amplitude, other grids move
    // every map: each template must still meet the probe as extracted.
    const auto& probe = impression(3, PrintClass::LeftLoop, 21, 0);
    const auto& same4 = impression(4, PrintClass::LeftLoop, 21, 1);
    const auto& same3 = impression(3, PrintClass::LeftLoop, 21, 2);
    // Seven templates mixing TYPE 0 to 3 and sensors 3 and 4. Index 4 is another finger.
    const std::vector<std::vector<std::uint8_t>> templates = {
        enrol(same3, 2), enrol(same4, 0), enrol(same3, 1), enrol(same4, 2), enrol(finger_b(), 0), enrol(same3, 3),
        enrol(same4, 1)};
    std::vector<float> alone;
    for (const auto& t : templates) {
        ASSERT_FALSE(t.empty());
        // Each template's score on its own, used as the exact expected search result.
        alone.push_back(verify(probe, t));
    }
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        std::vector<const std::uint8_t*> list;
        for (const auto& t : templates)
            list.push_back(t.data());
        // The expected scores are reversed with the list, so index i still pairs with its
        // template.
        std::vector<float> expected = alone;
        if (reversed) {
            std::reverse(list.begin(), list.end());
            std::reverse(expected.begin(), expected.end());
        }
        std::vector<float> scores(list.size(), -1.0f);
        // The mode must be 0..2: a TYPE 3 template first would prescreen.
        if (list[0][kex_header::TYPE] == 3) {
            std::swap(list[0], list[1]);
            std::swap(expected[0], expected[1]);
        }
        // Exact equality. A score must not depend on the templates compared before it in the same
        // search.
        ASSERT_EQ(search(probe, list, scores), 0);
        EXPECT_EQ(scores, expected);
    }
    // Index 0 is TYPE 2 on the same sensor and index 1 is TYPE 0 on sensor 4, both genuine. Index
    // 4 is the impostor.
    EXPECT_GT(alone[0], 0.6f);
    EXPECT_GT(alone[1], 0.6f);
    EXPECT_LT(alone[4], 0.4f);
}

TEST_F(KexOps, SearchMemoryDoesNotGrowWithTheTemplateCount)
{
    const auto& probe = finger_a_moved();
    const auto t3a = enrol(finger_a(), 3), t3b = enrol(finger_b(), 3);
    const auto t2a = enrol(finger_a(), 2), t0b = enrol(impression(4, PrintClass::Whorl, 23, 0), 0);
    // Builds an n-entry list. TYPE 3 mode: all entries marked, with t3a at every third index. TYPE
    // 2 mode: all t2a except t0b at n/2, with only 0 and n/2 marked.
    auto peak = [&](int n, bool type3) {
        std::vector<const std::uint8_t*> list(n);
        std::vector<float> scores(n, 0.0f);
        for (int i = 0; i < n; ++i)
            list[i] = type3 ? (i % 3 ? t3b.data() : t3a.data()) : t2a.data();
        if (type3)
            std::fill(scores.begin(), scores.end(), -1.0f);
        else {  // two comparisons, one of them on another grid
            list[n / 2] = t0b.data();
            scores[0] = scores[n / 2] = -1.0f;
        }
        // The peak is reset just before the search, so the value returned is the search's own
        // high-water mark.
        engine_reset_peak_bytes();
        EXPECT_EQ(search(probe, list, scores), 0);
        return engine_peak_bytes();
    };
    for (bool type3 : {true, false}) {
        SCOPED_TRACE(type3 ? "TYPE 3 mode" : "TYPE 2 mode");
        // The first run is discarded, so allocations made once per size don't count against the
        // measured runs.
        peak(100, type3);  // plans of every size made before measuring
        const std::size_t small = peak(100, type3);
        // 10000 entries must peak exactly where 100 do.
        EXPECT_EQ(peak(10000, type3), small);
        // The peak stays above the live bytes, so the search does allocate working memory and the
        // equality above is not trivial.
        EXPECT_GT(small, engine_live_bytes());
    }
}

// ---------------------------------------------------------------------------
// Comparing two templates

TEST_F(KexOps, TwoTemplatesOfAFingerScoreHighWhateverTheEngineDidBefore)
{
    // a0 and a1 are two impressions of one whorl (seed 24); b0 is another finger (seed 25).
    const auto& a0 = impression(3, PrintClass::Whorl, 24, 0);
    const auto& a1 = impression(3, PrintClass::Whorl, 24, 1);
    const auto& b0 = impression(3, PrintClass::Whorl, 25, 0);
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        auto ta = enrol(a0, type), tb = enrol(a1, type);
        const auto other = enrol(b0, type);
        // TYPE 0 and 1 carry no patch origin: whatever its bytes say.
        if (type < 2)
            ta[kex_header::PATCH_X0] = ta[kex_header::PATCH_Y0] = tb[kex_header::PATCH_X0] = 255;
        // A fresh engine gives the baseline score with nothing loaded before.
        restart();
        float fresh = -1;
        ASSERT_EQ(kex_tem_verify(ta.data(), tb.data(), &fresh), 0);
        EXPECT_GT(fresh, 0.6f);
        // After another finger was verified, the probe side holds its maps.
        EXPECT_GE(verify(finger_b(), other), 0.0f);
        float after = -1;
        ASSERT_EQ(kex_tem_verify(ta.data(), tb.data(), &after), 0);
        EXPECT_EQ(after, fresh);
        float impostor = -1;
        ASSERT_EQ(kex_tem_verify(ta.data(), other.data(), &impostor), 0);
        EXPECT_LT(impostor, 0.4f);
        // After a comparison the engine's probe name holds a's NAME, compared here on its first 12
        // bytes.
        EXPECT_EQ(std::string(state().probe_name, 12), header_name(ta).substr(0, 12)) << "a's NAME";
    }
    // Across grids: the probe side takes a's sensor.
    const auto t4 = enrol(impression(4, PrintClass::Whorl, 24, 2), 2), t3 = enrol(a0, 2);
    float across = -1;
    ASSERT_EQ(kex_tem_verify(t4.data(), t3.data(), &across), 0);
    EXPECT_GT(across, 0.6f);
    EXPECT_EQ(state().probe_sensor, 4);
}

// ---------------------------------------------------------------------------
// Drawing a template

TEST_F(KexOps, ModeTwoDrawsEveryCellAsTwoPixelsWithTheLastTwoRowsAndColumnsBlank)
{
    for (int type : {2, 3}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const auto t = enrol(finger_a(), type);  // the probe side is sensor 3
        // 192 × 192, the 96 × 96 grid at two pixels per cell.
        Guarded out(192 * 192);
        int w = 0, h = 0;
        float w_mm = 0, h_mm = 0;
        ASSERT_EQ(kex_temp_to_image(t.data(), out.data(), &w, &h, &w_mm, &h_mm, 0, 2, 0), 0);
        ASSERT_EQ(w, 192);
        ASSERT_EQ(h, 192);
        // 288 × 15 / 300 = 14.4 mm each way.
        EXPECT_FLOAT_EQ(w_mm, 288 * 15.0f / 300);
        EXPECT_FLOAT_EQ(h_mm, 288 * 15.0f / 300);
        EXPECT_TRUE(out.guard_intact());
        const std::vector<std::uint8_t> image = out.bytes();
        const float* map = state().tmpl.ref_map;
        float lo, hi, mean, deviation;
        // lo and hi of the map give the expected stretch: byte = stretch_byte(cell, lo, 1 / (hi -
        // lo)).
        grid_statistics(map, 96, 96, &lo, &hi, &mean, &deviation);
        int inked = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                // The top-left pixel of each 2 × 2 block, at row 2y and column 2x.
                const std::uint8_t px = image[static_cast<std::size_t>(2 * y) * w + 2 * x];
                // Cells in row or column 95 are skipped; their pixels lie in the blank rows and
                // columns 190 and 191.
                if (x < 95 && y < 95) {
                    ASSERT_EQ(px, stretch_byte(grid_cell(map, 96, x, y), lo, 1.0f / (hi - lo))) << x << "," << y;
                    inked += px != 128;
                }
            }
        // More than 1000 of the 95 × 95 = 9025 checked cells must differ from 128, so the map is
        // not blank.
        EXPECT_GT(inked, 1000);
        // For each k, rows 190 and 191 at column k must be 128. Then row k must be 128 at column
        // 191 (j = 190) and column 190 (j = 191).
        for (int k = 0; k < w; ++k)
            for (int j : {h - 2, h - 1}) {
                EXPECT_EQ(image[static_cast<std::size_t>(j) * w + k], 128);
                EXPECT_EQ(image[static_cast<std::size_t>(k) * w + (w - 1 - (j - (h - 2)))], 128);
            }
    }
}

TEST_F(KexOps, DrawingSizesFollowTheProbeSensor)
{
    const auto t = enrol(finger_a(), 2);
    int o[7];
    std::vector<std::uint8_t> image(600 * 600);
    int w = 0, h = 0;
    // Sensor 4 for the probe: grid 96 x 128, window 256 x 384, working 256 x 384.
    ASSERT_EQ(kex_getsizes(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], 4), 0);
    float w_mm = 0, h_mm = 0;
    ASSERT_EQ(kex_temp_to_image(t.data(), image.data(), &w, &h, &w_mm, &h_mm, 0, 1, 0), 0);
    // Width 192 from the formula shown; height 256 is the 128 grid rows at two pixels each.
    EXPECT_EQ(w, 192);  // 256 x 2 x 96 / 256
    EXPECT_EQ(h, 256);
    // The ratio 13.3333 / 20 matches the window's 256 / 384.
    EXPECT_FLOAT_EQ(w_mm, 13.3333f);
    EXPECT_FLOAT_EQ(h_mm, 20.0f);
    // The 96 x 96 map lies centred on the 96 x 128 grid: 32 blank rows above.
    EXPECT_TRUE(std::all_of(image.begin(), image.begin() + 32 * w, [](std::uint8_t v) { return v == 128; }));
    // Pixel row 32 is the first row of the map and must have ink.
    EXPECT_FALSE(std::all_of(image.begin() + 32 * w, image.begin() + 33 * w, [](std::uint8_t v) { return v == 128; }));
    // Mode 0: the mm are inputs; trunc((10 / 13.3333 x 256 + 0.5) x 0.75) = 144.
    w_mm = 10;
    h_mm = 10;
    // Width: 10 / 13.3333 × 256 = 192, + 0.5 = 192.5, × 0.75 = 144.375, truncated to 144. Height:
    // 10 / 20 × 384 + 0.5 = 192.5, × 256 / 384 ≈ 128.3, truncated to 128. The mm inputs stay 10.
    ASSERT_EQ(kex_temp_to_image(t.data(), image.data(), &w, &h, &w_mm, &h_mm, 0, 0, 2), 0);
    EXPECT_EQ(w, 144);
    EXPECT_EQ(h, static_cast<int>((10 / 20.0f * 384 + 0.5f) * (256.0f / 384)));
    EXPECT_EQ(w_mm, 10.0f);
}

// ---------------------------------------------------------------------------
// Dumps and evaluation logs through the exports

TEST_F(KexOps, DumpsOfAVerificationAndASearchGoToTheFingerFolderOnlyWhenItExists)
{
    WorkingFolder folder;
    ASSERT_TRUE(folder.ok());
    const auto t2 = enrol(finger_a(), 2), t3 = enrol(finger_a(), 3);
    // A score taken without dumping. Dumping must not change it.
    const float quiet = verify(finger_a_moved(), t2);

    std::filesystem::create_directory("finger");
    // The first argument turns dumping on. Output then goes to the "finger" folder created just
    // before.
    kex_setout(1, 0);
    EXPECT_EQ(verify(finger_a_moved(), t2), quiet);
    // 98 × 96 = 9408 cells, so raw.dat is 4 × (2 + 11 × 9408 + 16) = 414024 bytes, starting with
    // the two ints 96 and 96.
    const long cells = 98 * 96;
    EXPECT_EQ(WorkingFolder::file_size("finger/raw.dat"), 4 * (2 + 11 * cells + 3 + 2 + 9 + 2));
    EXPECT_EQ(WorkingFolder::leading_ints("finger/raw.dat", 2), (std::vector<std::int32_t>{96, 96}));
    for (const char* name : {"finger/ref.dat", "finger/global.dat", "finger/stage1.dat"})
        EXPECT_GT(WorkingFolder::file_size(name), 0) << name;
    std::vector<float> scores = {-1.0f, -1.0f};
    ASSERT_EQ(search(finger_a_moved(), {t3.data(), t3.data()}, scores), 0);
    // A search with TYPE 3 templates also writes ladata.dat.
    EXPECT_GT(WorkingFolder::file_size("finger/ladata.dat"), 0);
    EXPECT_EQ(state().dump_enabled, 1);

    // Without the folder, the verification still gives the same score, turns dump_enabled off and
    // does not create the folder again.
    std::filesystem::remove_all("finger");
    EXPECT_EQ(verify(finger_a_moved(), t2), quiet);
    EXPECT_EQ(state().dump_enabled, 0);
    EXPECT_FALSE(std::filesystem::exists("finger"));
}

TEST_F(KexOps, VerificationsAreLoggedByTheNamesOfProbeAndTemplate)
{
    WorkingFolder folder;
    ASSERT_TRUE(folder.ok());
    auto t = enrol(finger_a(), 2);
    // The template is named F0001_1, and the second kex_setout argument turns logging on.
    ASSERT_EQ(kex_set_template_NAME(t.data(), "F0001_1"), 0);
    kex_setout(0, 1);
    // Each logged verification appends one record of 25 blocks × KEX_LOG_FLOATS floats × 4 bytes.
    const long record = 25 * KEX_LOG_FLOATS * 4;  // the 25 blocks of sensor 3
    // Probe F0001_2 against template F0001_1 is logged to true.dat. F0002_1 goes to false.dat, and
    // F0001_1 itself to neither.
    kex_setname("F0001_2", 0);
    EXPECT_GT(verify(finger_a_moved(), t), 0.7f);
    EXPECT_EQ(WorkingFolder::file_size("true.dat"), record);
    kex_setname("F0002_1", 0);
    verify(finger_a_moved(), t);
    EXPECT_EQ(WorkingFolder::file_size("false.dat"), record);
    kex_setname("F0001_1", 0);  // the same impression: not logged
    verify(finger_a_moved(), t);
    EXPECT_EQ(WorkingFolder::file_size("true.dat"), record);
    EXPECT_EQ(WorkingFolder::file_size("false.dat"), record);

    // A log that cannot be written switches logging off; the verification goes on.
    std::filesystem::remove("true.dat");
    // A directory named true.dat cannot be opened as the log file. The score must still come out,
    // with log_mode set to 0.
    std::filesystem::create_directory("true.dat");
    kex_setname("F0001_2", 0);
    EXPECT_GT(verify(finger_a_moved(), t), 0.7f);
    EXPECT_EQ(state().log_mode, 0);
}

// ---------------------------------------------------------------------------
// Quality on impressions

TEST_F(KexOps, GenuinePairsScoreAboveImpostorPairsInEveryType)
{
    // 8 fingers x 3 impressions; genuine: every two impressions of a finger,
    // impostor: the first impressions of two fingers.
    constexpr int kFingers = 8, kImpressions = 3;
    // Measured at first: the lowest genuine score 0.65-0.69 and the highest
    // impostor 0.30-0.33 in each TYPE, a gap of 0.35 and more.
    constexpr float kMargin = 0.25f;
    // Finger f gets class f % 5 and seed 500 + f; all frames are taken on sensor 3.
    const PrintClass classes[] = {PrintClass::Arch, PrintClass::LeftLoop, PrintClass::RightLoop, PrintClass::Whorl,
                                  PrintClass::DoubleLoop};
    auto frame = [&](int f, int i) -> const kex_test::SensorPrint& {
        return impression(3, classes[f % 5], 500 + static_cast<unsigned>(f), i);
    };
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        std::vector<std::vector<std::vector<std::uint8_t>>> t(kFingers);
        for (int f = 0; f < kFingers; ++f)
            for (int i = 0; i < kImpressions; ++i)
                t[f].push_back(enrol(frame(f, i), type));
        // Start values outside every score, so the first comparison replaces each.
        float lowest_genuine = 10, highest_impostor = -1;
        for (int f = 0; f < kFingers; ++f)
            for (int i = 0; i < kImpressions; ++i)
                for (int j = i + 1; j < kImpressions; ++j)
                    lowest_genuine = std::min(lowest_genuine, verify(frame(f, j), t[f][i]));
        for (int f = 0; f < kFingers; ++f)
            for (int g = f + 1; g < kFingers; ++g)
                highest_impostor = std::max(highest_impostor, verify(frame(g, 0), t[f][0]));
        // At least 0 shows that no impostor verification returned -1, so a failure cannot pass as
        // a low score.
        EXPECT_GE(highest_impostor, 0.0f);
        EXPECT_GT(lowest_genuine, highest_impostor + kMargin)
            << "genuine from " << lowest_genuine << ", impostor up to " << highest_impostor;
    }
}

}  // namespace
