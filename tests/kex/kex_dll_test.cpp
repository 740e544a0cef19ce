// The shared library loads by itself, resolves its 32 exports and keeps the
// engine's internals out of its table.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <vector>

namespace {

// The library stays loaded for the whole run: kex_finish leaves FFTW's own
// planner memory to FFTW (other FFTW users may share it), and unloading FFTW
// with the library would drop it unreleased.
class KexDll : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A static local opens the library once per process, and every test's SetUp reuses that
        // handle. RTLD_NOW resolves every undefined symbol at load, so a missing dependency fails
        // here; RTLD_LOCAL keeps the library's symbols out of the global scope.
        static void* const loaded = dlopen(KEX_DLL_PATH, RTLD_NOW | RTLD_LOCAL);
        handle_ = loaded;
        // dlerror describes why dlopen failed.
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    template <typename F>
    F get(const char* name)
    {
        // Null when the name is not exported; callers check before calling.
        return reinterpret_cast<F>(dlsym(handle_, name));
    }
    void* handle_ = nullptr;
};

TEST_F(KexDll, ExportsItsInterface)
{
    const char* names[] = {
        "kex_init", "kex_finish", "kex_getsizes", "kex_setcomp", "kex_setlim", "kex_setthresh", "kex_setout",
        "kex_setname", "kex_raw_to_image", "kex_set_template_ID", "kex_get_template_ID", "kex_set_template_EID",
        "kex_get_template_EID", "kex_set_template_PASSWORD", "kex_get_template_PASSWORD",
        "kex_get_template_SENSOR", "kex_get_template_TYPE", "kex_set_template_NAME", "kex_get_template_NAME",
        "kex_set_template_FINGER", "kex_get_template_FINGER", "kex_set_template_ADMINLEVEL",
        "kex_get_template_ADMINLEVEL", "kex_set_template_SCHEDULE", "kex_get_template_SCHEDULE",
        "kex_set_template_SECURITY", "kex_get_template_SECURITY", "kex_enroll", "kex_verify", "kex_search",
        "kex_tem_verify", "kex_temp_to_image"};
    // Stops the build if the list drifts from 32 names.
    static_assert(sizeof names / sizeof names[0] == 32);
    for (const char* name : names)
        EXPECT_NE(dlsym(handle_, name), nullptr) << name;
    // Internal engine names must not resolve through the handle.
    for (const char* hidden : {"configure_sensor", "fft2d_real", "kex_state", "engine_alloc", "prepare_frame",
                               "search_prescreen", "load_template", "match_template"})
        EXPECT_EQ(dlsym(handle_, hidden), nullptr) << hidden;
}

TEST_F(KexDll, WorksThroughTheLoadedLibrary)
{
    auto init = get<int (*)()>("kex_init");
    auto finish = get<int (*)()>("kex_finish");
    auto setcomp = get<int (*)(int)>("kex_setcomp");
    auto sizes = get<int (*)(int*, int*, int*, int*, int*, int*, int*, int)>("kex_getsizes");
    ASSERT_TRUE(init && finish && setcomp && sizes);
    // 0 means success for these calls.
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(setcomp(0), 0);
    int o[7];
    // The last argument chooses the sensor: sensor 4 gives a template of 3136 bytes in o[3], and
    // 19 is refused with −1.
    EXPECT_EQ(sizes(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], 4), 0);
    EXPECT_EQ(o[3], 3136);
    EXPECT_EQ(sizes(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], 19), -1);

    // Enrol a frame of rings and verify the frame against its own template.
    auto enroll = get<int (*)(const unsigned char*, unsigned char*, float*, float*, int)>("kex_enroll");
    auto verify = get<int (*)(const unsigned char*, const unsigned char*, float*, float*, float*, int)>("kex_verify");
    ASSERT_TRUE(enroll && verify);
    EXPECT_EQ(setcomp(2), 0);
    ASSERT_EQ(sizes(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], 3), 0);
    // o[1] by o[2] pixels, the frame width and height for sensor 3.
    std::vector<unsigned char> frame(static_cast<std::size_t>(o[1]) * o[2]);
    for (int y = 0; y < o[2]; ++y)
        for (int x = 0; x < o[1]; ++x)
            frame[static_cast<std::size_t>(y) * o[1] + x] =
                static_cast<unsigned char>(128 + 90 * std::cos(0.7 * std::hypot(x - 150.0, y - 170.0)));
    std::vector<unsigned char> tmpl(static_cast<std::size_t>(o[3]));
    float quality = -1, strength = -1, score = -1;
    ASSERT_EQ(enroll(frame.data(), tmpl.data(), &quality, &strength, 3), 0);
    // The template records the sensor passed to enroll and, in byte 13, the comp type set by
    // kex_setcomp(2).
    EXPECT_EQ(tmpl[12], 3);  // SENSOR
    EXPECT_EQ(tmpl[13], 2);  // TYPE
    ASSERT_EQ(verify(frame.data(), tmpl.data(), &quality, &strength, &score, 3), 0);
    EXPECT_GT(quality, 0.5f);
    EXPECT_GE(score, 0.0f);
    EXPECT_EQ(finish(), 0);
    // Once kex_finish has run, the engine is shut down, so enrolling fails.
    EXPECT_EQ(enroll(frame.data(), tmpl.data(), &quality, &strength, 3), -1) << "after kex_finish";
}

}  // namespace
