// Fixture of the export tests: raw frames of generated prints, templates made
// through kex_enroll, and caller buffers with guard bytes behind them.
#ifndef KEX_OPS_FIXTURE_H
#define KEX_OPS_FIXTURE_H

#include "kex_match_fixture.h"

#include <cstring>
#include <vector>

// A caller's buffer of `size` bytes with guard bytes behind it.
class Guarded {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr std::uint8_t kFill = 0xA5;
    explicit Guarded(std::size_t size) : size_(size), bytes_(size + kGuard, kFill) {}
    std::uint8_t* data() { return bytes_.data(); }
    std::size_t size() const { return size_; }
    bool guard_intact() const
    {
        for (std::size_t i = size_; i < bytes_.size(); ++i)
            if (bytes_[i] != kFill)
                return false;
        return true;
    }
    bool untouched() const
    {
        for (std::uint8_t b : bytes_)
            if (b != kFill)
                return false;
        return true;
    }
    std::vector<std::uint8_t> bytes() const { return {bytes_.begin(), bytes_.begin() + static_cast<long>(size_)}; }

private:
    std::size_t size_;
    std::vector<std::uint8_t> bytes_;
};

class KexOps : public KexMatch {
protected:
    // kex_enroll of a raw frame in `type`; empty when it fails.
    std::vector<std::uint8_t> enrol(const kex_test::SensorPrint& p, int type)
    {
        kex_setcomp(type);
        std::vector<std::uint8_t> t(static_cast<std::size_t>(template_size(p.sensor, type)));
        float q = -1, st = -1;
        if (kex_enroll(p.raw.data(), t.data(), &q, &st, p.sensor) != 0)
            return {};
        return t;
    }
    // kex_verify's score, -1 when it fails.
    float verify(const kex_test::SensorPrint& p, const std::vector<std::uint8_t>& t)
    {
        float q = -1, st = -1, score = -1;
        return kex_verify(p.raw.data(), t.data(), &q, &st, &score, p.sensor) == 0 ? score : -1.0f;
    }
    // kex_search over `templates` with `scores` in and out; its result.
    int search(const kex_test::SensorPrint& p, const std::vector<const std::uint8_t*>& templates,
               std::vector<float>& scores)
    {
        float q = -1, st = -1;
        return kex_search(p.raw.data(), const_cast<const unsigned char**>(templates.data()),
                          static_cast<int>(templates.size()), &q, &st, scores.data(), p.sensor);
    }
    // A fresh engine, as after loading the library and kex_init.
    void restart()
    {
        kex_reset_state();
        ASSERT_EQ(kex_init(), 0);
    }
};

#endif
