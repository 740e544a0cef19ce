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

// A comparison's lanes (-1 where true, else 0), and the lanes of a where
// the mask is set, else of b.
using Mask = int __attribute__((vector_size(16)));
inline Lanes select(Mask mask, Lanes a, Lanes b)
{
    Mask ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    const Mask r = (mask & ia) | (~mask & ib);
    Lanes out;
    std::memcpy(&out, &r, sizeof out);
    return out;
}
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

// Two square_dots at once (a1 . b1 and a2 . b2, all rows `stride` apart),
// each in square_dot's order.
inline void square_dot_pair(const float* a1, const float* b1, const float* a2, const float* b2, int stride, int side,
                            float* first, float* second)
{
    Lanes acc1{}, acc2{};
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; c += 4) {
            acc1 += load(a1 + r * stride + c) * load(b1 + r * stride + c);
            acc2 += load(a2 + r * stride + c) * load(b2 + r * stride + c);
        }
    *first = total(acc1);
    *second = total(acc2);
}

// square_dot of N squares a[i] against the one square b, side by side: each
// sum keeps square_dot's order (so its bits), and the N independent sums
// overlap instead of each waiting on its own last addition.
template <int N>
inline void square_dots(const float* const* a, int stride_a, const float* b, int stride_b, int side, float* out)
{
    Lanes acc[N] = {};
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; c += 4) {
            const Lanes bv = load(b + r * stride_b + c);
            for (int i = 0; i < N; ++i)
                acc[i] += load(a[i] + r * stride_a + c) * bv;
        }
    for (int i = 0; i < N; ++i)
        out[i] = total(acc[i]);
}

// square_dots<N> and, beside them, b . b (square_dot of b with itself).
template <int N>
inline void square_dots_and_norm(const float* const* a, int stride_a, const float* b, int stride_b, int side,
                                 float* out, float* norm)
{
    Lanes acc[N] = {}, bb{};
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; c += 4) {
            const Lanes bv = load(b + r * stride_b + c);
            for (int i = 0; i < N; ++i)
                acc[i] += load(a[i] + r * stride_a + c) * bv;
            bb += bv * bv;
        }
    for (int i = 0; i < N; ++i)
        out[i] = total(acc[i]);
    *norm = total(bb);
}

// a[i] . a[i] of up to 9 squares side by side, each in square_dot's order.
inline void square_norms(const float* const* a, int count, int stride, int side, float* out)
{
    Lanes acc[9] = {};
    count = count < 9 ? count : 9;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; c += 4)
            for (int i = 0; i < 9; ++i)
                if (i < count) {
                    const Lanes v = load(a[i] + r * stride + c);
                    acc[i] += v * v;
                }
    for (int i = 0; i < count; ++i)
        out[i] = total(acc[i]);
}

// square_dots of any count, N at a time.
inline void square_dots(const float* const* a, int count, int stride_a, const float* b, int stride_b, int side,
                        float* out)
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        square_dots<8>(a + i, stride_a, b, stride_b, side, out + i);
    if (count - i >= 4) {
        square_dots<4>(a + i, stride_a, b, stride_b, side, out + i);
        i += 4;
    }
    if (count - i >= 2) {
        square_dots<2>(a + i, stride_a, b, stride_b, side, out + i);
        i += 2;
    }
    if (count - i == 1)
        square_dots<1>(a + i, stride_a, b, stride_b, side, out + i);
}

}  // namespace kex_lanes

#endif
