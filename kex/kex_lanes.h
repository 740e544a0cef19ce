// Four float lanes for the comparison's inner sums. Each lane is summed in its
// own fixed order, so the vector form (GCC and Clang vector extensions) and
// the plain form give the same bits; no fused multiply-add is allowed in this
// library, and none is used.
#ifndef KEX_LANES_H
#define KEX_LANES_H

#include <cstring>

namespace kex_lanes {

#if defined(__GNUC__)
using Lanes = float __attribute__((vector_size(16)));

inline Lanes load(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline Lanes splat(float v) { return Lanes{v, v, v, v}; }
inline float lane(const Lanes& v, int i) { return v[i]; }
#else
struct Lanes {
    float v[4] = {};
    Lanes& operator+=(const Lanes& o)
    {
        for (int i = 0; i < 4; ++i)
            v[i] += o.v[i];
        return *this;
    }
    friend Lanes operator+(const Lanes& a, const Lanes& b)
    {
        Lanes r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] + b.v[i];
        return r;
    }
    friend Lanes operator-(const Lanes& a, const Lanes& b)
    {
        Lanes r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] - b.v[i];
        return r;
    }
    friend Lanes operator*(const Lanes& a, const Lanes& b)
    {
        Lanes r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] * b.v[i];
        return r;
    }
};
inline Lanes load(const float* p)
{
    Lanes v;
    std::memcpy(v.v, p, sizeof v.v);
    return v;
}
inline Lanes splat(float x) { return Lanes{{x, x, x, x}}; }
inline float lane(const Lanes& v, int i) { return v.v[i]; }
#endif

// The four lanes added pairwise: (0 + 1) + (2 + 3).
inline float total(const Lanes& v) { return (lane(v, 0) + lane(v, 1)) + (lane(v, 2) + lane(v, 3)); }

// Sum of a[i] b[i] over a square of `side` x `side` cells (side a multiple of
// 4; rows `stride_a`, `stride_b` apart): column c of each row goes to lane
// c mod 4, rows in order; then the lanes pairwise.
inline float square_dot(const float* a, int stride_a, const float* b, int stride_b, int side)
{
    Lanes acc{};
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; c += 4)
            acc += load(a + r * stride_a + c) * load(b + r * stride_b + c);
    return total(acc);
}

}  // namespace kex_lanes

#endif
