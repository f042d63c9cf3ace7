#pragma once
// The rows of the RaptorQ constraint matrix as the codec and its planner make
// them: the generator Rand, the degree distribution, the LT tuples and
// columns of an ISI, MT's row pairs of the HDPC part, and the sparse row
// store they go to. Inline, because the planner makes a row for every given
// symbol of every plan and the hot loops must keep them inlined wherever
// they are used.

#include "net/fec/raptorq.h"
#include "net/fec/raptorq_tables.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace net::fec::detail {

// The generator Rand[y, i, m] of RFC 6330 section 5.3.5.1 before its reduction modulo m.
inline u32 rand_raw(u32 y, u32 i) {
    const u32 x0 = (y + i) & 0xFF;
    const u32 x1 = ((y >> 8) + i) & 0xFF;
    const u32 x2 = ((y >> 16) + i) & 0xFF;
    const u32 x3 = ((y >> 24) + i) & 0xFF;
    return kRandV0[x0] ^ kRandV1[x1] ^ kRandV2[x2] ^ kRandV3[x3];
}

// x mod d for a fixed d without a division (exact for every 32-bit x and d > 0):
// every row of the constraint matrix takes remainders by the same few moduli.
class FastMod {
public:
    explicit FastMod(u32 d) : m_(~u64{0} / d + 1), d_(d) {}
    u32 operator()(u32 x) const {
        return static_cast<u32>((static_cast<unsigned __int128>(m_ * x) * d_) >> 64);
    }

private:
    u64 m_;
    u64 d_;
};

inline u32 degree(u32 v, u32 w) {
    // The first d in 1..30 with v < f[d] (f ascending): a binary search.
    const u32* f = kDegreeDistribution;
    const u32 d = static_cast<u32>(std::upper_bound(f + 1, f + 30, v) - f);
    return std::min(d, w - 2);
}

// Sparse binary rows in compressed form.
struct SparseRows {
    std::vector<u32> start{0};
    std::vector<u32> cols;

    // Empties the rows, keeping the room, and makes room for this many.
    void reset(std::size_t rows, std::size_t entries) {
        start.assign(1, 0);
        start.reserve(rows + 1);
        cols.clear();
        cols.reserve(entries);
    }
    void push(const u32* first, const u32* last) {
        cols.insert(cols.end(), first, last);
        start.push_back(static_cast<u32>(cols.size()));
    }
    // The row [first, last) and then `extra`.
    void push(const u32* first, const u32* last, u32 extra) {
        cols.insert(cols.end(), first, last);
        cols.push_back(extra);
        start.push_back(static_cast<u32>(cols.size()));
    }
    std::size_t size() const { return start.size() - 1; }
    const u32* begin(std::size_t r) const { return cols.data() + start[r]; }
    const u32* end(std::size_t r) const { return cols.data() + start[r + 1]; }
};

// The two rows of MT holding a one in column j < K' + S - 1 (RFC 6330 section
// 5.3.3.3), as the planner asks for them: once per column of every plan.
class HdpcRowMaker {
public:
    explicit HdpcRowMaker(const BlockParams& p) : h_(p.h), mod_h_(p.h), mod_h1_(p.h - 1) {}
    std::pair<u32, u32> rows(u32 j) const {
        const u32 a = mod_h_(rand_raw(j + 1, 6));
        const u32 b = a + mod_h1_(rand_raw(j + 1, 7)) + 1; // below 2H
        return {a, b >= h_ ? b - h_ : b};
    }

private:
    u32 h_;
    FastMod mod_h_, mod_h1_;
};

// The LT tuples and rows of one K' (RFC 6330 section 5.3.5.4), with the moduli
// prepared once: the planner makes one row per given symbol.
class LtRowMaker {
public:
    explicit LtRowMaker(const BlockParams& p)
        : p_(p), mod_w1_(p.w - 1), mod_w_(p.w), mod_p1m1_(p.p1 - 1), mod_p1_(p.p1) {
        a_mul_ = 53591 + p.j * 997;
        if (a_mul_ % 2 == 0) {
            ++a_mul_;
        }
        b_add_ = 10267 * (p.j + 1);
    }

    Tuple tuple(u32 x) const {
        const u32 y = b_add_ + x * a_mul_; // mod 2^32
        const u32 v = rand_raw(y, 0) & ((1u << 20) - 1);
        Tuple t;
        t.d = degree(v, p_.w);
        t.a = 1 + mod_w1_(rand_raw(y, 1));
        t.b = mod_w_(rand_raw(y, 2));
        t.d1 = t.d < 4 ? 2 + (rand_raw(x, 3) & 1) : 2;
        t.a1 = 1 + mod_p1m1_(rand_raw(x, 4));
        t.b1 = mod_p1_(rand_raw(x, 5));
        return t;
    }

    // The columns of the LT row of `isi`: the LT part (< W, `d` <= 30 of
    // them) to `lt`, the PI part (>= W, `d1` <= 3) to `pi`.
    // Returns the two counts. The columns of one part are distinct: steps of a
    // nonzero a modulo the prime W, and of a1 modulo the prime P1.
    std::pair<u32, u32> columns(u32 isi, u32* lt, u32* pi) const {
        const Tuple t = tuple(isi);
        const u32 w = p_.w;
        u32 b = t.b;
        lt[0] = b;
        for (u32 j = 1; j < t.d; ++j) {
            b += t.a; // both below W: one subtraction reduces
            b -= b >= w ? w : 0;
            lt[j] = b;
        }
        const u32 p1 = p_.p1;
        auto step = [&](u32 x) {
            x += t.a1;
            return x >= p1 ? x - p1 : x;
        };
        u32 b1 = t.b1;
        while (b1 >= p_.p) {
            b1 = step(b1);
        }
        pi[0] = w + b1;
        for (u32 j = 1; j < t.d1; ++j) {
            b1 = step(b1);
            while (b1 >= p_.p) {
                b1 = step(b1);
            }
            pi[j] = w + b1;
        }
        return {t.d, t.d1};
    }

private:
    BlockParams p_;
    FastMod mod_w1_, mod_w_, mod_p1m1_, mod_p1_;
    u32 a_mul_ = 0;
    u32 b_add_ = 0;
};

} // namespace net::fec::detail
