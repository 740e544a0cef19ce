// Shared fixture of the engine tests: every test starts from the state the
// library has at load and must leave no engine allocation behind.
#ifndef KEX_FIXTURE_H
#define KEX_FIXTURE_H

#include "kex_dll.h"
#include "kex_engine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

// A fresh temporary folder made the working folder for its lifetime (the
// engine's dumps and logs go there); the old one and nothing left behind after.
class WorkingFolder {
public:
    WorkingFolder()
    {
        old_ = std::filesystem::current_path();
        char pattern[] = "/tmp/kex_work_XXXXXX";
        if (mkdtemp(pattern)) {
            dir_ = pattern;
            std::filesystem::current_path(dir_);
        }
    }
    ~WorkingFolder()
    {
        std::filesystem::current_path(old_);
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    bool ok() const { return !dir_.empty(); }
    static long file_size(const char* path)
    {
        struct stat st;
        return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    // The first n int32 values of a file (fewer when it is shorter).
    static std::vector<std::int32_t> leading_ints(const char* path, std::size_t n)
    {
        std::vector<std::int32_t> v(n);
        std::FILE* f = std::fopen(path, "rb");
        v.resize(f ? std::fread(v.data(), sizeof(std::int32_t), n, f) : 0);
        if (f)
            std::fclose(f);
        return v;
    }

private:
    std::filesystem::path old_, dir_;
};

class KexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kex_reset_state();
        engine_fail_allocation(0);
        live_at_start_ = engine_live_allocations();
    }
    void TearDown() override
    {
        engine_fail_allocation(0);
        owned_.clear();
        kex_reset_state();
        EXPECT_EQ(engine_live_allocations(), live_at_start_) << "engine allocations leaked";
    }

    KexEngineState& state() { return kex_state(); }

    // A grid of w x h cells in the in-place transform layout, from engine_alloc
    // like every engine grid; released by the fixture's owner vector.
    float* grid(int w, int h, float value = 0.0f)
    {
        const std::size_t n = static_cast<std::size_t>(w + 2) * h;
        float* g = engine_alloc_floats(n);
        for (std::size_t i = 0; i < n; ++i)
            g[i] = value;
        owned_.push_back(Owned(g));
        return g;
    }
    static float& at(float* g, int w, int x, int y) { return g[static_cast<std::size_t>(y) * (w + 2) + x]; }

private:
    struct Free {
        void operator()(float* p) const { engine_free(p); }
    };
    using Owned = std::unique_ptr<float, Free>;
    std::vector<Owned> owned_;
    long live_at_start_ = 0;
};

#endif
