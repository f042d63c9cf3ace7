#include "net/fec/raptorq.h"

#include "net/fec/gf256.h"
#include "net/fec/raptorq_tables.h"
#include "utils/kavo_assert.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <tuple>

namespace net::fec {
namespace {

// The generator Rand[y, i, m] of RFC 6330 section 5.3.5.1 before its reduction modulo m.
u32 rand_raw(u32 y, u32 i) {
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

u32 degree(u32 v, u32 w) {
    // The first d in 1..30 with v < f[d] (f ascending): a binary search.
    const u32* f = kDegreeDistribution;
    const u32 d = static_cast<u32>(std::upper_bound(f + 1, f + 30, v) - f);
    return std::min(d, w - 2);
}

bool is_prime(u32 n) {
    if (n < 2) {
        return false;
    }
    for (u32 f = 2; f * f <= n; ++f) {
        if (n % f == 0) {
            return false;
        }
    }
    return true;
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

// Rows held elsewhere, by where each starts and ends: a plan's rows are the
// shared rows of its K' followed by rows of its own, none of them copied.
struct RowView {
    std::vector<const u32*> first, last;

    void reset(std::size_t rows) {
        first.resize(rows);
        last.resize(rows);
    }
    void set(std::size_t r, const u32* b, const u32* e) {
        first[r] = b;
        last[r] = e;
    }
    const u32* begin(std::size_t r) const { return first[r]; }
    const u32* end(std::size_t r) const { return last[r]; }
};

// Column -> rows index of the active part of `rows` (columns < w), numbering
// the rows from `first_row`: the rows holding column c are
// col_rows[col_start[c]..col_start[c + 1]).
void index_columns(const SparseRows& rows, u32 w, u32 first_row, std::vector<u32>& col_start,
                   std::vector<u32>& col_rows, std::vector<u32>& fill) {
    col_start.assign(w + 1, 0);
    for (u32 c : rows.cols) {
        ++col_start[c + 1];
    }
    for (u32 c = 0; c < w; ++c) {
        col_start[c + 1] += col_start[c];
    }
    col_rows.resize(rows.cols.size());
    fill.assign(col_start.begin(), col_start.end() - 1);
    for (u32 r = 0; r < rows.size(); ++r) {
        for (const u32* it = rows.begin(r); it != rows.end(r); ++it) {
            col_rows[fill[*it]++] = first_row + r;
        }
    }
}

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

} // namespace

namespace detail {

std::vector<u8> BufferPool::take(std::size_t n, bool zero) {
    // The smallest kept buffer that fits, so that small requests leave the
    // large buffers to the requests that need them.
    std::size_t best = free_.size();
    for (std::size_t i = 0; i < free_.size(); ++i) {
        if (free_[i].capacity() >= n && (best == free_.size() || free_[i].capacity() < free_[best].capacity())) {
            best = i;
        }
    }
    std::vector<u8> v;
    if (best < free_.size()) {
        v = std::move(free_[best]);
        free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
        kept_bytes_ -= v.capacity();
    }
    if (zero) {
        v.assign(n, 0);
    } else {
        v.resize(n);
    }
    return v;
}

void BufferPool::give(std::vector<u8>&& v) {
    if (v.capacity() == 0 || v.capacity() > kMaxKeptBytes) {
        return;
    }
    while (!free_.empty() && (free_.size() >= kMaxKept || kept_bytes_ + v.capacity() > kMaxKeptBytes)) {
        kept_bytes_ -= free_.front().capacity(); // drop the oldest
        free_.erase(free_.begin());
    }
    kept_bytes_ += v.capacity();
    free_.push_back(std::move(v));
}

BufferPool& thread_buffer_pool() {
    thread_local BufferPool pool;
    return pool;
}

} // namespace detail

u32 extended_block_size(u32 k) {
    if (k == 0 || k > kMaxSourceSymbols) {
        return 0;
    }
    const SystematicIndexEntry* end = kSystematicIndices + kSystematicIndexCount;
    const SystematicIndexEntry* it = std::lower_bound(
        kSystematicIndices, end, k, [](const SystematicIndexEntry& e, u32 v) { return e.k_prime < v; });
    return it == end ? 0 : it->k_prime;
}

bool block_params(u32 k, BlockParams* out) {
    if (k == 0 || k > kMaxSourceSymbols) {
        return false;
    }
    const SystematicIndexEntry* end = kSystematicIndices + kSystematicIndexCount;
    const SystematicIndexEntry* it = std::lower_bound(
        kSystematicIndices, end, k, [](const SystematicIndexEntry& e, u32 v) { return e.k_prime < v; });
    if (it == end) {
        return false;
    }
    BlockParams p;
    p.k = k;
    p.k_prime = it->k_prime;
    p.j = it->j;
    p.s = it->s;
    p.h = it->h;
    p.w = it->w;
    p.l = p.k_prime + p.s + p.h;
    p.p = p.l - p.w;
    p.p1 = p.p;
    while (!is_prime(p.p1)) {
        ++p.p1;
    }
    p.b = p.w - p.s;
    *out = p;
    return true;
}

namespace {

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

} // namespace

Tuple make_tuple(const BlockParams& p, u32 x) {
    return LtRowMaker(p).tuple(x);
}

void lt_columns(const BlockParams& p, u32 isi, std::vector<u32>& out) {
    u32 lt[32];
    u32 pi[4];
    const auto [d, d1] = LtRowMaker(p).columns(isi, lt, pi);
    out.assign(lt, lt + d);
    out.insert(out.end(), pi, pi + d1);
}

// Inactivation decoding. The constraint matrix A (RFC 6330 section 5.3.3.4)
// has S LDPC rows, H HDPC rows and one LT row per given symbol; columns are
// the L intermediate symbols. The last P columns start inactive.
//
// Phase 1 (structure only): peel the binary rows over the W active columns.
// A row with one active column left becomes that column's pivot; when no such
// row exists, a row of smallest active degree keeps one column and the others
// are inactivated. At the end every active column has a pivot row whose other
// active columns were pivoted earlier, so C[c_k] = D(r_k) + U(r_k) · u with u
// the inactive columns' values.
// Phase 2: the binary vector U(r_k) of each pivot in pivot order (bit-packed);
// the unused binary rows (bits) and the HDPC rows (bytes, from the columns of
// G = MT * GAMMA, which depend on K' alone) reduced to a dense system over u.
// Phase 3: that system solved, its binary rows by Gauss-Jordan over GF(2) a
// word at a time, over GF(256) only the columns they leave.
// The rows that depend on K' alone (LDPC, the source ISIs' LT rows, G) are
// made once per K' and shared (block_rows); the planner's arrays are kept
// per thread.
// Everything so far depends on the received ISIs only, not on the symbols: it
// is recorded as a plan of symbol operations, which `apply_plan` runs:
//   D(c_k) = symbol(r_k) + sum of D over the pivoted columns of r_k, in pivot order;
//   the right-hand side of the dense system from D; the recorded elimination;
//   then back-substitution in pivot order, C[c_k] = symbol(r_k) + sum of C
//   over the other columns of r_k (each pivoted earlier or inactive).
namespace {

// The planner's working arrays, kept by each thread from plan to plan: a plan
// is made per loss pattern, and fresh arrays would cost an allocation (and
// often page faults) each.
struct PlanWorkspace {
    SparseRows own_act; // the plan's own binary rows: active part (columns < W)
    SparseRows own_pi;  // and PI part (columns >= W)
    RowView act, pi;    // every binary row of the plan
    std::vector<u32> row_input;
    std::vector<u32> ldpc_start, ldpc_fill, ldpc_cols;
    std::vector<u32> col_start, col_fill, col_rows;
    std::vector<u8> col_state, row_used;
    std::vector<u32> inactive_index, row_degree;
    std::vector<u32> ones, twos; // rows as they reach degree 1 and 2
    std::vector<u32> row_xor;
    std::vector<u32> pivot_row, candidates, leftover;
    std::vector<u64> left_bits;       // binary rows of the dense system
    std::vector<u8> hdpc_dense;       // HDPC rows of the dense system
    std::vector<u8> left_pivoted, cand;
    std::vector<u32> pending, cand_row, order;
    std::vector<u64> u_bits;
    std::vector<u32> pivot_of_col;
    std::vector<u64> hdpc_weight; // per pivot and inactive column: its HDPC coefficients (16 bytes)
    std::vector<u32> col_code;    // per column: its pivot, or n_pivots + its inactive index
    std::vector<u64> bits_scratch;
    std::vector<SolvePlan::DenseOp> dense_ops;
    std::vector<u32> target_d_cols;
};

PlanWorkspace& thread_plan_workspace() {
    thread_local PlanWorkspace ws;
    return ws;
}

// The LDPC rows (RFC 6330 section 5.3.3.3) into `act` and `pi`: column i < B
// lies in three rows, column B + i and two PI columns in row i.
void push_ldpc_rows(const BlockParams& p, PlanWorkspace& ws, SparseRows& act, SparseRows& pi) {
    const u32 s = p.s;
    ws.ldpc_start.assign(s + 1, 0);
    for (u32 r = 0; r < s; ++r) {
        ws.ldpc_start[r + 1] = ws.ldpc_start[r] + 3 * (p.b / s + 1);
    }
    ws.ldpc_fill.assign(ws.ldpc_start.begin(), ws.ldpc_start.end() - 1);
    ws.ldpc_cols.resize(ws.ldpc_start[s]);
    // Columns go in ascending, so a column that lands in a row twice meets
    // its first copy at the row's end, and the two cancel.
    auto put = [&](u32 r, u32 i) {
        u32& f = ws.ldpc_fill[r];
        if (f > ws.ldpc_start[r] && ws.ldpc_cols[f - 1] == i) {
            --f;
        } else {
            ws.ldpc_cols[f++] = i;
        }
    };
    for (u32 i = 0; i < p.b; ++i) {
        const u32 a = (1 + i / s) % s;
        u32 b = i % s;
        put(b, i);
        b += a;
        b -= b >= s ? s : 0;
        put(b, i);
        b += a;
        b -= b >= s ? s : 0;
        put(b, i);
    }
    for (u32 r = 0; r < s; ++r) {
        act.push(ws.ldpc_cols.data() + ws.ldpc_start[r], ws.ldpc_cols.data() + ws.ldpc_fill[r], p.b + r);
        const u32 pi_cols[2] = {p.w + r % p.p, p.w + (r + 1) % p.p}; // P > 1: distinct
        pi.push(pi_cols, pi_cols + 2);
    }
}

// Multiplies 16 bytes by alpha (x^8 = x^4 + x^3 + x^2 + 1).
inline void mul_alpha16(u64* v) {
    for (int x = 0; x < 2; ++x) {
        const u64 high = v[x] & 0x8080808080808080ull;
        v[x] = ((v[x] & 0x7F7F7F7F7F7F7F7Full) << 1) ^ ((high >> 7) * 0x1D);
    }
}

// What the constraint matrix holds for every plan of one K': the LDPC rows
// and the LT rows of the source ISIs 0..K'-1 (active and PI parts), the
// columns of G = MT * GAMMA for the HDPC rows and MT's row pairs. Made once
// per K' (block_rows): a loss pattern changes only which rows a plan takes.
struct BlockRows {
    SparseRows act; // S LDPC rows, then the LT rows of ISIs 0..K'-1
    SparseRows pi;
    // Column -> rows index over the active part of those rows (a plan adds
    // its own rows' index beside it).
    std::vector<u32> col_start, col_rows;
    std::vector<u32> act_xor; // per row, the XOR of its active columns
    // Column j < K' + S of G: 16 bytes (H <= 16) in two words, byte h of
    // the pair being row h.
    std::vector<u64> hdpc_g;
    std::vector<u32> hdpc_rows; // MT's two rows of column j (j < K' + S - 1)

    std::size_t bytes() const {
        return sizeof(*this) + (act.start.capacity() + act.cols.capacity() + pi.start.capacity() +
                                pi.cols.capacity() + col_start.capacity() + col_rows.capacity() +
                                act_xor.capacity() + hdpc_rows.capacity()) *
                                   sizeof(u32) +
               hdpc_g.capacity() * sizeof(u64);
    }
};

std::shared_ptr<const BlockRows> make_block_rows(const BlockParams& p) {
    auto rows = std::make_shared<BlockRows>();
    rows->act.reset(p.s + p.k_prime,
                    static_cast<std::size_t>(p.k_prime) * 6 + static_cast<std::size_t>(p.b) * 3 + p.s);
    rows->pi.reset(p.s + p.k_prime, static_cast<std::size_t>(p.k_prime + p.s) * 3);
    push_ldpc_rows(p, thread_plan_workspace(), rows->act, rows->pi);
    const LtRowMaker lt_rows(p);
    for (u32 isi = 0; isi < p.k_prime; ++isi) {
        u32 lt[32];
        u32 pi_cols[4];
        const auto [d, d1] = lt_rows.columns(isi, lt, pi_cols);
        rows->act.push(lt, lt + d);
        rows->pi.push(pi_cols, pi_cols + d1);
    }
    index_columns(rows->act, p.w, 0, rows->col_start, rows->col_rows, thread_plan_workspace().col_fill);
    rows->act_xor.resize(rows->act.size());
    for (u32 r = 0; r < rows->act.size(); ++r) {
        u32 x = 0;
        for (const u32* it = rows->act.begin(r); it != rows->act.end(r); ++it) {
            x ^= *it;
        }
        rows->act_xor[r] = x;
    }
    // Column j of G follows from column j + 1 as G_j = alpha * G_{j+1} + MT_j
    // (GAMMA's powers of alpha), column K' + S - 1 of MT being alpha^h.
    KAVO_ASSERT(p.h <= 16);
    const u32 gn = p.k_prime + p.s;
    std::vector<u64>& g = rows->hdpc_g;
    g.resize(static_cast<std::size_t>(gn) * 2);
    rows->hdpc_rows.assign(static_cast<std::size_t>(gn) * 2, 0);
    u8 col[16] = {};
    for (u32 h = 0; h < p.h; ++h) {
        col[h] = gf256::alpha_pow(h);
    }
    std::memcpy(&g[2 * (gn - 1)], col, 16);
    const HdpcRowMaker mt(p);
    for (u32 j = gn - 1; j-- > 0;) {
        u64 v[2] = {g[2 * (j + 1)], g[2 * (j + 1) + 1]};
        mul_alpha16(v);
        const auto [r1, r2] = mt.rows(j);
        rows->hdpc_rows[2 * j] = r1;
        rows->hdpc_rows[2 * j + 1] = r2;
        // Ones in MT rows r1 and r2 (distinct): byte r of the pair is bits 8r.. of the words.
        v[r1 / 8] ^= u64{1} << (8 * (r1 % 8));
        v[r2 / 8] ^= u64{1} << (8 * (r2 % 8));
        g[2 * j] = v[0];
        g[2 * j + 1] = v[1];
    }
    return rows;
}

// The BlockRows of this K', from a bounded cache shared by all threads.
std::shared_ptr<const BlockRows> block_rows(const BlockParams& p);

} // namespace

std::shared_ptr<const SolvePlan> plan_solve(const BlockParams& p, const std::vector<u32>& isis,
                                           const std::vector<u32>* targets) {
    const u32 n_lt = static_cast<u32>(isis.size());
    if (n_lt < p.k_prime) {
        return nullptr;
    }
    const u32 w = p.w;
    const u32 l = p.l;
    PlanWorkspace& ws = thread_plan_workspace();
    const LtRowMaker lt_rows(p);

    // Binary rows: 0..S-1 LDPC, S + x the LT row of source ISI x < K' (both
    // shared by every plan of this K'), then the plan's own rows: the other
    // given symbols (repairs, and an ISI given twice). A shared LT row whose
    // ISI was not given is absent: marked used from the start, so that it is
    // never chosen nor counted. Active part (< W) and PI part (>= W).
    const std::shared_ptr<const BlockRows> fixed = block_rows(p);
    // The shared rows are read all over the plan, much of it out of order,
    // and are seldom still in cache when a new loss pattern comes (the
    // symbols of the last block went through since): ask for all of them at
    // once rather than miss by miss.
    {
        auto prefetch = [](const auto& v) {
            const char* b = reinterpret_cast<const char*>(v.data());
            const char* e = b + v.size() * sizeof(v[0]);
            for (; b < e; b += 64) {
                __builtin_prefetch(b);
            }
        };
        prefetch(fixed->col_start);
        prefetch(fixed->col_rows);
        prefetch(fixed->act.start);
        prefetch(fixed->act.cols);
        prefetch(fixed->pi.start);
        prefetch(fixed->pi.cols);
        prefetch(fixed->act_xor);
        prefetch(fixed->hdpc_g);
    }
    const u32 n_fixed = p.s + p.k_prime;
    SparseRows& own_act = ws.own_act;
    SparseRows& own_pi = ws.own_pi;
    own_act.reset(0, 0);
    own_pi.reset(0, 0);
    std::vector<u32>& input_of_row = ws.row_input;
    input_of_row.assign(n_fixed, SolvePlan::kNoInput);
    std::vector<u8>& row_used = ws.row_used;
    row_used.assign(n_fixed, 0);
    std::fill(row_used.begin() + p.s, row_used.end(), 1);
    for (u32 r = 0; r < n_lt; ++r) {
        const u32 isi = isis[r];
        if (isi < p.k_prime && row_used[p.s + isi]) {
            row_used[p.s + isi] = 0;
            input_of_row[p.s + isi] = r;
            continue;
        }
        u32 lt[32];
        u32 pi_cols[4];
        const auto [d, d1] = lt_rows.columns(isi, lt, pi_cols);
        own_act.push(lt, lt + d);
        own_pi.push(pi_cols, pi_cols + d1);
        input_of_row.push_back(r);
        row_used.push_back(0);
    }
    const u32 n_rows = static_cast<u32>(input_of_row.size());
    RowView& act = ws.act;
    RowView& pi = ws.pi;
    act.reset(n_rows);
    pi.reset(n_rows);
    for (u32 r = 0; r < n_fixed; ++r) {
        act.set(r, fixed->act.begin(r), fixed->act.end(r));
        pi.set(r, fixed->pi.begin(r), fixed->pi.end(r));
    }
    for (u32 r = n_fixed; r < n_rows; ++r) {
        act.set(r, own_act.begin(r - n_fixed), own_act.end(r - n_fixed));
        pi.set(r, own_pi.begin(r - n_fixed), own_pi.end(r - n_fixed));
    }
    auto row_input = [&](u32 r) {
        return input_of_row[r];
    };
    const std::size_t act_entries = fixed->act.cols.size() + own_act.cols.size();
    const std::size_t pi_entries = fixed->pi.cols.size() + own_pi.cols.size();

    // Column -> rows index over the active part: the shared rows' index, and
    // the plan's own rows' beside it.
    const std::vector<u32>& col_start = fixed->col_start;
    const std::vector<u32>& col_rows = fixed->col_rows;
    std::vector<u32>& own_col_start = ws.col_start;
    std::vector<u32>& own_col_rows = ws.col_rows;
    index_columns(own_act, w, n_fixed, own_col_start, own_col_rows, ws.col_fill);
    // Rows a column lies in (absent ones included: only a preference among columns).
    auto column_weight = [&](u32 c) {
        return col_start[c + 1] - col_start[c] + own_col_start[c + 1] - own_col_start[c];
    };

    // ---- Phase 1 ----
    enum : u8 { kActive = 0, kPivoted = 1, kInactive = 2 };
    std::vector<u8>& col_state = ws.col_state;
    col_state.assign(w, kActive);
    std::vector<u32>& inactive_index = ws.inactive_index;
    inactive_index.assign(l, UINT32_MAX);
    auto plan = std::make_shared<SolvePlan>();
    std::vector<u32>& inactive_cols = plan->inactive_cols;
    inactive_cols.reserve(p.p + 64);
    for (u32 c = w; c < l; ++c) {
        inactive_index[c] = static_cast<u32>(inactive_cols.size());
        inactive_cols.push_back(c);
    }
    // Active degree per row; a used or absent row counts from kUsedDegree,
    // which no decrement brings down to 2, so the hot loop tests no flag.
    // Rows of degree 1 and 2 go on a stack each as they reach it: degrees
    // only fall, so a row enters each stack at most once, and an entry counts
    // while its row still has that degree (stale ones are dropped when met).
    // A row of smallest degree above 2 is looked for by a scan: the ripple
    // rarely stops with no row of degree 2 left.
    constexpr u32 kUsedDegree = 1u << 30;
    std::vector<u32>& row_degree = ws.row_degree;
    row_degree.resize(n_rows);
    std::vector<u32>& ones = ws.ones;
    std::vector<u32>& twos = ws.twos;
    ones.resize(n_rows + 1); // + 1: written past the top before the count moves
    twos.resize(n_rows + 1);
    u32 n_ones = 0;
    u32 n_twos = 0;
    // Per row, the XOR of its active columns: a row of degree 1 names its
    // last column without a scan.
    std::vector<u32>& row_xor = ws.row_xor;
    row_xor.resize(n_rows);
    std::copy(fixed->act_xor.begin(), fixed->act_xor.end(), row_xor.begin());
    for (u32 r = n_fixed; r < n_rows; ++r) {
        u32 x = 0;
        for (const u32* it = act.begin(r); it != act.end(r); ++it) {
            x ^= *it;
        }
        row_xor[r] = x;
    }
    for (u32 r = 0; r < n_rows; ++r) {
        const u32 d = row_used[r] ? kUsedDegree : static_cast<u32>(act.end(r) - act.begin(r));
        row_degree[r] = d;
        if (d == 1) {
            ones[n_ones++] = r;
        } else if (d == 2) {
            twos[n_twos++] = r;
        }
    }
    auto take = [&](std::vector<u32>& stack, u32& n, u32 d) {
        while (n > 0) {
            const u32 r = stack[--n];
            if (row_degree[r] == d) {
                return r;
            }
        }
        return UINT32_MAX;
    };
    std::vector<u32>& pivot_row = ws.pivot_row;
    pivot_row.clear();
    std::vector<u32>& pivot_col = plan->pivot_col;
    pivot_row.reserve(w);
    pivot_col.reserve(w);
    u32 resolved = 0;
    auto remove_column = [&](u32 c) {
        ++resolved;
        // Each row is written to both stacks and kept where its degree is
        // 1 or 2: the degrees follow no pattern a branch could learn. The
        // stack heights are kept in registers here: as members of the
        // enclosing frame they would be stored and reloaded around every
        // write to the stacks, which may alias them for all the compiler knows.
        u32* const xors = row_xor.data();
        u32* const degrees = row_degree.data();
        u32* const one = ones.data();
        u32* const two = twos.data();
        u32 n1 = n_ones;
        u32 n2 = n_twos;
        auto drop = [&](u32 r) {
            xors[r] ^= c;
            const u32 d = --degrees[r];
            one[n1] = r;
            n1 += d == 1 ? 1 : 0;
            two[n2] = r;
            n2 += d == 2 ? 1 : 0;
        };
        const u32* const shared_rows = col_rows.data();
        for (u32 i = col_start[c], end = col_start[c + 1]; i != end; ++i) {
            drop(shared_rows[i]);
        }
        const u32* const own_rows = own_col_rows.data();
        for (u32 i = own_col_start[c], end = own_col_start[c + 1]; i != end; ++i) {
            drop(own_rows[i]);
        }
        n_ones = n1;
        n_twos = n2;
    };
    std::vector<u32>& candidates = ws.candidates;
    while (resolved < w) {
        const u32 r = take(ones, n_ones, 1);
        if (r != UINT32_MAX) {
            const u32 c = row_xor[r];
            KAVO_ASSERT(c < w && col_state[c] == kActive);
            row_used[r] = 1;
            row_degree[r] = kUsedDegree;
            col_state[c] = kPivoted;
            pivot_row.push_back(r);
            pivot_col.push_back(c);
            remove_column(c);
            continue;
        }
        // Stuck: take a row of smallest active degree >= 2.
        u32 best = take(twos, n_twos, 2);
        if (best == UINT32_MAX) {
            u32 least = kUsedDegree;
            for (u32 q = 0; q < n_rows; ++q) {
                if (row_degree[q] > 2 && row_degree[q] < least) {
                    least = row_degree[q];
                    best = q;
                }
            }
        }
        candidates.clear();
        if (best == UINT32_MAX) {
            // No binary row reaches the remaining columns: leave them to the dense phase.
            for (u32 c = 0; c < w; ++c) {
                if (col_state[c] == kActive) {
                    candidates.push_back(c);
                }
            }
        } else {
            for (const u32* it = act.begin(best); it != act.end(best); ++it) {
                if (col_state[*it] == kActive) {
                    candidates.push_back(*it);
                }
            }
            // Keep the column that occurs least; inactivating the heavier ones
            // releases more rows.
            std::sort(candidates.begin(), candidates.end(), [&](u32 x, u32 y) {
                const u32 nx = column_weight(x);
                const u32 ny = column_weight(y);
                return nx != ny ? nx > ny : x < y;
            });
            candidates.pop_back();
        }
        for (u32 c : candidates) {
            col_state[c] = kInactive;
            inactive_index[c] = static_cast<u32>(inactive_cols.size());
            inactive_cols.push_back(c);
            remove_column(c);
        }
    }

    // ---- Phase 2 ----
    const u32 n_inactive = static_cast<u32>(inactive_cols.size());
    const u32 words = (n_inactive + 63) / 64;
    const u32 n_pivots = static_cast<u32>(pivot_row.size());
    // U of every pivot (rows 0..n_pivots-1, filled in pivot order) and the
    // unit vector of every inactive column (row n_pivots + its index): each
    // column of a row adds the row of its code, whatever its state.
    std::vector<u64>& u_bits = ws.u_bits;
    u_bits.assign(static_cast<std::size_t>(n_pivots + n_inactive) * words, 0);
    for (u32 i = 0; i < n_inactive; ++i) {
        u_bits[static_cast<std::size_t>(n_pivots + i) * words + i / 64] = u64{1} << (i % 64);
    }
    std::vector<u32>& pivot_of_col = ws.pivot_of_col;
    pivot_of_col.assign(w, UINT32_MAX);
    // Per column: its pivot, or n_pivots plus its inactive index.
    std::vector<u32>& col_code = ws.col_code;
    col_code.resize(l);
    for (u32 c = 0; c < l; ++c) {
        col_code[c] = n_pivots + inactive_index[c]; // every column not pivoted is inactive by now
    }
    for (u32 k = 0; k < n_pivots; ++k) {
        pivot_of_col[pivot_col[k]] = k;
        col_code[pivot_col[k]] = k;
    }
    std::vector<u64>& scratch = ws.bits_scratch;
    scratch.resize(words);
    // U of the binary row with active columns [a, a_end) and PI columns
    // [b, b_end) into `out`, leaving out column `skip`; the pivoted columns
    // it sums go to `d_out`, which is advanced. `nw` carries the word count
    // when it is small (0: `words`), so that the sums are unrolled. No branch
    // depends on a column's state: `skip` (a pivot's own column) adds its
    // row of u_bits too, still zero until `out` (that row) is written. A PI
    // column adds its unit vector's row as well, whole words rather than one
    // bit at a computed word: the sum then stays in registers (with a bit
    // set in memory, reading the sum back stalled on those narrower writes).
    auto reduce_columns = [&](auto nw, const u32* a, const u32* a_end, const u32* b, const u32* b_end, u32 skip,
                              u64* out, u32*& d_out) {
        constexpr u32 kWords = decltype(nw)::value;
        const u32 n = kWords != 0 ? kWords : words;
        u64 local[kWords != 0 ? kWords : 1];
        u64* acc = kWords != 0 ? local : scratch.data();
        for (u32 x = 0; x < n; ++x) {
            acc[x] = 0;
        }
        for (; a != a_end; ++a) {
            const u32 c = *a;
            const u32 code = col_code[c];
            const u64* src = u_bits.data() + static_cast<std::size_t>(code) * n;
            for (u32 x = 0; x < n; ++x) {
                acc[x] ^= src[x];
            }
            *d_out = c;
            d_out += code < n_pivots && c != skip ? 1 : 0;
        }
        for (; b != b_end; ++b) {
            const u64* src = u_bits.data() + static_cast<std::size_t>(col_code[*b]) * n;
            for (u32 x = 0; x < n; ++x) {
                acc[x] ^= src[x];
            }
        }
        for (u32 x = 0; x < n; ++x) {
            out[x] = acc[x];
        }
    };
    auto reduce_binary_row = [&](auto nw, u32 r, u32 skip, u64* bits, u32*& d_out) {
        reduce_columns(nw, act.begin(r), act.end(r), pi.begin(r), pi.end(r), skip, bits, d_out);
    };
    // Runs `body` with the word count as a constant where it is small.
    auto with_words = [&](auto&& body) {
        switch (words) {
        case 1:
            body(std::integral_constant<u32, 1>{});
            break;
        case 2:
            body(std::integral_constant<u32, 2>{});
            break;
        case 3:
            body(std::integral_constant<u32, 3>{});
            break;
        default:
            body(std::integral_constant<u32, 0>{});
            break;
        }
    };
    plan->pivot_input.resize(n_pivots);
    plan->d_start.resize(n_pivots);
    plan->d_cols.resize(act_entries);
    if (!targets) {
        plan->f_start.reserve(n_pivots + 1);
        plan->f_cols.reserve(act_entries + pi_entries);
    }
    with_words([&](auto nw) {
        u32* const d_first = plan->d_cols.data();
        u32* d_out = d_first;
        for (u32 k = 0; k < n_pivots; ++k) {
            const u32 r = pivot_row[k];
            plan->pivot_input[k] = row_input(r);
            reduce_binary_row(nw, r, pivot_col[k], u_bits.data() + static_cast<std::size_t>(k) * words, d_out);
            plan->d_start[k] = static_cast<u32>(d_out - d_first);
        }
        plan->d_cols.resize(static_cast<std::size_t>(d_out - d_first));
    });
    if (!targets) {
        // Back-substitution: each pivot's other columns.
        for (u32 k = 0; k < n_pivots; ++k) {
            const u32 r = pivot_row[k];
            for (const u32* it = act.begin(r); it != act.end(r); ++it) {
                if (*it != pivot_col[k]) {
                    plan->f_cols.push_back(*it);
                }
            }
            plan->f_cols.insert(plan->f_cols.end(), pi.begin(r), pi.end(r));
            plan->f_start.push_back(static_cast<u32>(plan->f_cols.size()));
        }
    }

    // Dense system over u: unused binary rows, then the HDPC rows.
    std::vector<u32>& leftover = ws.leftover;
    leftover.clear();
    for (u32 r = 0; r < n_rows; ++r) {
        if (!row_used[r]) {
            leftover.push_back(r);
        }
    }
    const u32 n_left = static_cast<u32>(leftover.size());
    const u32 n_dense = n_left + p.h;
    if (n_dense < n_inactive) {
        return nullptr;
    }
    plan->n_dense = n_dense;
    // The binary rows over u as bits (`words` a row), the HDPC rows as bytes.
    std::vector<u64>& left_bits = ws.left_bits;
    left_bits.assign(static_cast<std::size_t>(n_left) * words, 0);
    std::vector<u8>& hdpc = ws.hdpc_dense;
    hdpc.assign(static_cast<std::size_t>(p.h) * n_inactive, 0);
    {
        plan->left_input.resize(n_left);
        plan->left_start.resize(n_left);
        std::size_t left_entries = 0;
        for (u32 q = 0; q < n_left; ++q) {
            left_entries += static_cast<std::size_t>(act.end(leftover[q]) - act.begin(leftover[q]));
        }
        plan->left_cols.resize(left_entries);
        with_words([&](auto nw) {
            u32* const d_first = plan->left_cols.data();
            u32* d_out = d_first;
            for (u32 q = 0; q < n_left; ++q) {
                plan->left_input[q] = row_input(leftover[q]);
                reduce_binary_row(nw, leftover[q], UINT32_MAX,
                                  left_bits.data() + static_cast<std::size_t>(q) * words, d_out);
                plan->left_start[q] = static_cast<u32>(d_out - d_first);
            }
            plan->left_cols.resize(static_cast<std::size_t>(d_out - d_first));
        });
        // HDPC rows (RFC 6330 section 5.3.3.3): row h is the sum over columns
        // j < K' + S of G[h][j] * X_j, with X_j the column's vector over u
        // (its U for a pivoted column, its unit vector for an inactive one),
        // plus the unit vector of column K' + S + h. The symbol side is the
        // running sum of MT rows that apply_plan does with hdpc_rows.
        const u32 gn = p.k_prime + p.s;
        plan->hdpc_pivoted.assign(gn, 0);
        plan->hdpc_rows = fixed->hdpc_rows;
        const std::vector<u64>& g = fixed->hdpc_g;
        // Per inactive column i, the HDPC rows' coefficients (16 bytes): the
        // sum over pivots k of G_{c_k} U_k, taken backwards through the
        // pivots (U_k sums the U of the pivoted columns in row r_k, each
        // pivoted earlier, and the unit vectors of its inactive columns), so
        // that each entry of a pivot row costs one 16-byte sum instead of
        // each bit of U.
        // Weights of the pivots (by pivot) and of the inactive columns (by
        // n_pivots + inactive index) in one array, addressed by a column's code.
        std::vector<u64>& weight = ws.hdpc_weight;
        weight.assign(static_cast<std::size_t>(n_pivots + n_inactive) * 2, 0);
        const std::vector<u32>& slot = col_code; // a column's entry of `weight`
        for (u32 k = 0; k < n_pivots; ++k) {
            const u32 c = pivot_col[k];
            plan->hdpc_pivoted[c] = 1;
            weight[2 * k] = g[2 * c];
            weight[2 * k + 1] = g[2 * c + 1];
        }
        for (u32 k = n_pivots; k-- > 0;) {
            // The pivot's own column is added to as well: its weight is not
            // read again.
            const u32 r = pivot_row[k];
            const u64 w0 = weight[2 * k];
            const u64 w1 = weight[2 * k + 1];
            for (const u32* it = act.begin(r); it != act.end(r); ++it) {
                u64* dst = &weight[2 * static_cast<std::size_t>(slot[*it])];
                dst[0] ^= w0;
                dst[1] ^= w1;
            }
            for (const u32* it = pi.begin(r); it != pi.end(r); ++it) {
                u64* dst = &weight[2 * static_cast<std::size_t>(slot[*it])];
                dst[0] ^= w0;
                dst[1] ^= w1;
            }
        }
        const u64* acc = weight.data() + static_cast<std::size_t>(n_pivots) * 2; // by inactive index
        for (u32 j = 0; j < gn; ++j) {
            const u32 code = col_code[j];
            if (code >= n_pivots) {
                u64* dst = &weight[2 * static_cast<std::size_t>(code)];
                dst[0] ^= g[2 * j];
                dst[1] ^= g[2 * j + 1];
            }
        }
        for (u32 h = 0; h < p.h; ++h) {
            u8* row = hdpc.data() + static_cast<std::size_t>(h) * n_inactive;
            for (u32 i = 0; i < n_inactive; ++i) {
                row[i] = static_cast<u8>(acc[2 * i + h / 8] >> (8 * (h % 8)));
            }
            row[inactive_index[gn + h]] ^= 1;
        }
    }

    // ---- Phase 3: the dense system ----
    // Its binary rows first, by Gauss-Jordan elimination over GF(2) a word at
    // a time; the columns no binary row takes are left to the HDPC rows and
    // the binary rows without a pivot, over GF(256). Every step is recorded
    // on the dense rows' numbers (binary row q is row q, HDPC row h is row
    // n_left + h). The solution is unique, so the order of the steps changes
    // the work only, never a decoded byte.
    std::vector<u32>& solution_row = plan->solution_row;
    solution_row.assign(n_inactive, UINT32_MAX);
    std::vector<u8>& left_pivoted = ws.left_pivoted;
    left_pivoted.assign(n_left, 0);
    std::vector<u32>& pending = ws.pending;
    pending.clear();
    // The steps go to the workspace first (room for the most there can be:
    // each row of the dense system takes each column at most once, and the
    // pending columns at most m per row), then to the plan in one copy.
    std::vector<SolvePlan::DenseOp>& ops = ws.dense_ops;
    {
        const std::size_t most = static_cast<std::size_t>(n_inactive) * (2 * n_dense + 1) + 1;
        if (ops.size() < most) {
            ops.resize(most);
        }
    }
    SolvePlan::DenseOp* op_out = ops.data();
    auto lrow = [&](u32 q) {
        return left_bits.data() + static_cast<std::size_t>(q) * words;
    };
    for (u32 i = 0; i < n_inactive; ++i) {
        const u32 x = i / 64;
        const u64 bit = u64{1} << (i % 64);
        u32 piv = UINT32_MAX;
        for (u32 q = 0; q < n_left && piv == UINT32_MAX; ++q) {
            if (!left_pivoted[q] && (lrow(q)[x] & bit) != 0) {
                piv = q;
            }
        }
        if (piv == UINT32_MAX) {
            pending.push_back(i);
            continue;
        }
        left_pivoted[piv] = 1;
        solution_row[i] = piv;
        // Every other row holding the column takes the pivot row; without
        // branches on the bits, which follow no pattern.
        with_words([&](auto nw) {
            constexpr u32 kWords = decltype(nw)::value;
            const u32 n = kWords != 0 ? kWords : words;
            const u64* prow = lrow(piv);
            for (u32 q = 0; q < n_left; ++q) {
                u64* qrow = lrow(q);
                const bool hit = q != piv && (qrow[x] & bit) != 0;
                const u64 mask = u64{0} - static_cast<u64>(hit);
                for (u32 y = 0; y < n; ++y) {
                    qrow[y] ^= prow[y] & mask;
                }
                *op_out = {q, piv, 1};
                op_out += hit ? 1 : 0;
            }
        });
    }
    // The pending columns over GF(256), from the HDPC rows and the binary rows
    // without a pivot (zero outside the pending columns: kept as `m` bytes,
    // each row padded with zeros to whole 32-byte words, so that the row
    // operations run the vector kernels rather than their byte-wise tails).
    const u32 m = static_cast<u32>(pending.size());
    constexpr u32 kRowAlign = 32;
    const u32 stride = std::max<u32>(kRowAlign, (m + kRowAlign - 1) / kRowAlign * kRowAlign);
    std::vector<u32>& cand_row = ws.cand_row; // dense row number of each candidate
    cand_row.clear();
    for (u32 q = 0; q < n_left; ++q) {
        if (!left_pivoted[q]) {
            cand_row.push_back(q);
        }
    }
    const u32 first_hdpc_cand = static_cast<u32>(cand_row.size());
    for (u32 h = 0; h < p.h; ++h) {
        cand_row.push_back(n_left + h);
    }
    const u32 n_cand = static_cast<u32>(cand_row.size());
    std::vector<u8>& cand = ws.cand;
    cand.assign(static_cast<std::size_t>(n_cand + 1) * stride, 0); // + 1: a binary pivot row's mask
    auto crow = [&](u32 c) {
        return cand.data() + static_cast<std::size_t>(c) * stride;
    };
    auto hrow = [&](u32 h) {
        return hdpc.data() + static_cast<std::size_t>(h) * n_inactive;
    };
    auto pending_bit = [&](u32 q, u32 jj) {
        const u32 i = pending[jj];
        return static_cast<u8>((lrow(q)[i / 64] >> (i % 64)) & 1);
    };
    for (u32 c = 0; c < n_cand; ++c) {
        const u32 q = cand_row[c];
        for (u32 jj = 0; jj < m; ++jj) {
            crow(c)[jj] = q < n_left ? pending_bit(q, jj) : hrow(q - n_left)[pending[jj]];
        }
    }
    // A binary pivot row now holds its own column and pending ones only (each
    // step cleared its column from every other row): take the binary pivots'
    // columns out of the HDPC rows. Only their pending columns are read
    // again, and the coefficient of a binary pivot's column in an HDPC row is
    // the one it started with (no other binary pivot row holds that column),
    // so each step adds its coefficient times the pivot row's pending bits to
    // the HDPC candidate rows: whole words under a byte mask, rather than a
    // loop over the row's bits, whose count no branch predicts.
    u8* const mask = crow(n_cand);
    const u32 mask_words = stride / 8;
    for (u32 i = 0; i < n_inactive; ++i) {
        const u32 q = solution_row[i];
        if (q == UINT32_MAX) {
            continue;
        }
        for (u32 jj = 0; jj < m; ++jj) {
            mask[jj] = static_cast<u8>(0 - pending_bit(q, jj));
        }
        for (u32 h = 0; h < p.h; ++h) {
            const u8 f = hrow(h)[i];
            if (f == 0) {
                continue;
            }
            const u64 fill = u64{f} * 0x0101010101010101ull;
            u8* row = crow(first_hdpc_cand + h);
            for (u32 x = 0; x < mask_words; ++x) {
                u64 r;
                u64 k;
                std::memcpy(&r, row + 8 * x, 8);
                std::memcpy(&k, mask + 8 * x, 8);
                r ^= fill & k;
                std::memcpy(row + 8 * x, &r, 8);
            }
            *op_out++ = {n_left + h, q, f};
        }
    }
    std::vector<u32>& order = ws.order;
    order.resize(n_cand);
    for (u32 c = 0; c < n_cand; ++c) {
        order[c] = c;
    }
    for (u32 jj = 0; jj < m; ++jj) {
        u32 piv = UINT32_MAX;
        for (u32 c = jj; c < n_cand && piv == UINT32_MAX; ++c) {
            if (crow(order[c])[jj] != 0) {
                piv = c;
            }
        }
        if (piv == UINT32_MAX) {
            return nullptr;
        }
        std::swap(order[jj], order[piv]);
        u8* prow = crow(order[jj]);
        const u32 pq = cand_row[order[jj]];
        // The pivot row is zero before column jj (every earlier column is
        // cleared from all rows but its pivot's): the operations start at the
        // word holding jj, and the zeros before it change nothing.
        const u32 from = jj / kRowAlign * kRowAlign;
        if (prow[jj] != 1) {
            const u8 s = gf256::inv(prow[jj]);
            gf256::mul_assign(prow + from, s, stride - from);
            *op_out++ = {pq, pq, s};
        }
        for (u32 c = 0; c < n_cand; ++c) {
            u8* row = crow(order[c]);
            const u8 f = row[jj];
            if (c == jj || f == 0) {
                continue;
            }
            gf256::mul_add_assign(row + from, prow + from, f, stride - from);
            *op_out++ = {cand_row[order[c]], pq, f};
        }
        solution_row[pending[jj]] = pq;
    }
    // Last, the pending columns out of the binary pivot rows: the bits such
    // a row holds besides its own column, in ascending order.
    for (u32 i = 0; i < n_inactive; ++i) {
        const u32 q = solution_row[i];
        if (q >= n_left || !left_pivoted[q]) {
            continue;
        }
        for (u32 y = 0; y < words; ++y) {
            for (u64 v = lrow(q)[y]; v != 0; v &= v - 1) {
                const u32 pc = y * 64 + static_cast<u32>(std::countr_zero(v));
                if (pc != i) {
                    *op_out++ = {q, solution_row[pc], 1};
                }
            }
        }
    }
    plan->dense_ops.assign(ops.data(), op_out);
    if (targets) {
        // Symbol of ISI x = sum of C over its LT columns = sum of D over the
        // pivoted ones + (sum of their U + the inactive ones) . u.
        const std::size_t n_targets = targets->size();
        plan->target_d_start.resize(n_targets);
        // The column lists go to the workspace first (room for the most
        // there can be), then to the plan in one copy; the inactive values
        // a target sums stay a bit vector (`words` a target), which is how
        // apply_plan reads them (four at a time).
        std::vector<u32>& d_buf = ws.target_d_cols;
        if (d_buf.size() < n_targets * 32) {
            d_buf.resize(n_targets * 32);
        }
        u32* d_out = d_buf.data();
        plan->target_u_bits.resize(n_targets * words);
        with_words([&](auto nw) {
            for (std::size_t j = 0; j < n_targets; ++j) {
                const u32 isi = (*targets)[j];
                u64* const u_out = plan->target_u_bits.data() + j * words;
                if (isi < p.k_prime) {
                    // A source ISI's row is among the shared rows (absent or not).
                    reduce_binary_row(nw, p.s + isi, UINT32_MAX, u_out, d_out);
                } else {
                    u32 lt_buf[32];
                    u32 pi_buf[4];
                    const auto [d, d1] = lt_rows.columns(isi, lt_buf, pi_buf);
                    reduce_columns(nw, lt_buf, lt_buf + d, pi_buf, pi_buf + d1, UINT32_MAX, u_out, d_out);
                }
                plan->target_d_start[j] = static_cast<u32>(d_out - d_buf.data());
            }
        });
        plan->target_d_cols.assign(d_buf.data(), d_out);
    }
    plan->u_words = words;
    if (!targets) {
        plan->pivot_u_bits.assign(u_bits.begin(), u_bits.begin() + static_cast<std::ptrdiff_t>(n_pivots) * words);
        plan->pivot_of_col = pivot_of_col;
        plan->inactive_index = inactive_index;
    }
    plan->params = p;
    plan->input_count = n_lt;
    return plan;
}

namespace {

// dst = the input's symbol (none for kNoInput) plus the listed columns' symbols
// of `c`, in one pass over each; none of them is dst.
void combine_into(u8* dst, const u8* input, const u8* c, std::size_t t, const u32* cols, const u32* cols_end,
                  std::vector<const u8*>& sources) {
    sources.clear();
    if (input != nullptr) {
        sources.push_back(input);
    }
    for (; cols != cols_end; ++cols) {
        sources.push_back(c + static_cast<std::size_t>(*cols) * t);
    }
    gf256::sum_into(dst, sources.data(), sources.size(), t);
}

} // namespace

namespace {

// The forward pass: each pivoted column's D, the right-hand side of the
// dense system and its recorded elimination.
void forward_pass(const SolvePlan& plan, const std::vector<const u8*>& symbols, std::size_t t, u8* c_out,
                  u8* dense_sym) {
    KAVO_ASSERT(symbols.size() == plan.input_count);
    const BlockParams& p = plan.params;
    auto slot = [&](u32 c) {
        return c_out + static_cast<std::size_t>(c) * t;
    };
    auto dsym = [&](u32 q) {
        return dense_sym + static_cast<std::size_t>(q) * t;
    };
    auto input = [&](u32 i) -> const u8* {
        return i == SolvePlan::kNoInput ? nullptr : symbols[i];
    };
    std::vector<const u8*> sources;
    sources.reserve(gf256::kMaxSumSources * 2); // a row sums fewer as a rule: no regrowth per plan
    const u32 n_pivots = static_cast<u32>(plan.pivot_col.size());
    for (u32 k = 0; k < n_pivots; ++k) {
        const u32 from = k == 0 ? 0 : plan.d_start[k - 1];
        combine_into(slot(plan.pivot_col[k]), input(plan.pivot_input[k]), c_out, t, plan.d_cols.data() + from,
                     plan.d_cols.data() + plan.d_start[k], sources);
    }
    const u32 n_left = static_cast<u32>(plan.left_input.size());
    for (u32 q = 0; q < n_left; ++q) {
        const u32 from = q == 0 ? 0 : plan.left_start[q - 1];
        combine_into(dsym(q), input(plan.left_input[q]), c_out, t, plan.left_cols.data() + from,
                     plan.left_cols.data() + plan.left_start[q], sources);
    }
    // Symbol side of the HDPC rows: sum over pivoted columns j of G[h][j] * D(j),
    // by the running sum of plan_solve (D = 0 for inactive columns).
    {
        std::memset(dsym(n_left), 0, static_cast<std::size_t>(p.h) * t);
        detail::PooledBuffer acc_buf(detail::thread_buffer_pool(), t, false);
        u8* acc = acc_buf.bytes.data();
        const u32 gn = p.k_prime + p.s;
        bool started = false;
        for (u32 j = 0; j < gn; ++j) {
            if (plan.hdpc_pivoted[j] != 0) {
                if (started) {
                    gf256::mul2_add_assign(acc, slot(j), t);
                } else {
                    std::memcpy(acc, slot(j), t);
                    started = true;
                }
            } else if (started) {
                gf256::mul_assign(acc, 2, t);
            } else {
                continue;
            }
            if (j + 1 < gn) {
                const u32 r1 = plan.hdpc_rows[2 * j];
                const u32 r2 = plan.hdpc_rows[2 * j + 1];
                if (r2 != r1) {
                    gf256::add2_assign(dsym(n_left + r1), dsym(n_left + r2), acc, t);
                } else {
                    gf256::add_assign(dsym(n_left + r1), acc, t);
                }
            } else {
                for (u32 h = 0; h < p.h; ++h) {
                    gf256::mul_add_assign(dsym(n_left + h), acc, gf256::alpha_pow(h), t);
                }
            }
        }
    }
    for (const SolvePlan::DenseOp& op : plan.dense_ops) {
        if (op.dst == op.src) {
            gf256::mul_assign(dsym(op.dst), op.coef, t);
        } else {
            gf256::mul_add_assign(dsym(op.dst), dsym(op.src), op.coef, t);
        }
    }
}

} // namespace

void apply_forward(const SolvePlan& plan, const std::vector<const u8*>& symbols, std::size_t t, u8* c_out,
                   u8* dense_sym) {
    forward_pass(plan, symbols, t, c_out, dense_sym);
}

namespace {

// The targets of a decoding plan after its forward pass: target j sums the D
// of its pivoted columns and about half of the inactive values, so with many
// targets most of the work is summing inactive values. The inactive values go
// in groups of four, and a combination of two or more of one group that
// several targets sum is formed once and summed as one symbol (each target
// then reads at most one symbol per group). XOR is associative: the bytes are
// the same as summing term by term.
void sum_targets(const SolvePlan& plan, std::size_t t, const u8* c_out, const u8* dense_sym,
                 u8* const* target_out) {
    constexpr u32 kGroup = 4;
    constexpr u32 kCombos = 1u << kGroup;
    constexpr u32 kGroupsPerWord = 64 / kGroup;
    const u32 n_targets = static_cast<u32>(plan.target_d_start.size());
    const u32 n_inactive = static_cast<u32>(plan.inactive_cols.size());
    const u32 groups = (n_inactive + kGroup - 1) / kGroup;
    const u32 words = plan.u_words;
    auto value = [&](u32 i) {
        return dense_sym + static_cast<std::size_t>(plan.solution_row[i]) * t;
    };
    // Which of group g's values target j sums (a bit each; bits past the
    // last inactive column are zero).
    auto pattern = [&](u32 j, u32 g) {
        const u64 word = plan.target_u_bits[static_cast<std::size_t>(j) * words + g / kGroupsPerWord];
        return static_cast<u32>(word >> (kGroup * (g % kGroupsPerWord))) & (kCombos - 1);
    };
    std::vector<u32> uses(static_cast<std::size_t>(groups) * kCombos, 0);
    for (u32 j = 0; j < n_targets; ++j) {
        for (u32 g = 0; g < groups; ++g) {
            ++uses[g * kCombos + pattern(j, g)];
        }
    }
    // A combination of n values costs n reads and a write to form and saves
    // n - 1 reads at each use.
    std::vector<u32> formed(uses.size(), UINT32_MAX);
    u32 n_formed = 0;
    for (u32 g = 0; g < groups; ++g) {
        for (u32 v = 3; v < kCombos; ++v) {
            const u32 n = static_cast<u32>(std::popcount(v));
            if (n >= 2 && uses[g * kCombos + v] * (n - 1) > n + 1) {
                formed[g * kCombos + v] = n_formed++;
            }
        }
    }
    detail::PooledBuffer formed_buf(detail::thread_buffer_pool(), static_cast<std::size_t>(n_formed) * t, false);
    // Per group and combination in use, the symbols a target adds for it:
    // the formed combination, or its values one by one (none for the empty
    // one). Always four are copied and `count` of them kept, so that putting
    // a target's list together takes no branch on its bits.
    struct Terms {
        const u8* src[kGroup];
        u32 count;
    };
    std::vector<Terms> terms(uses.size(), Terms{{}, 0});
    for (u32 g = 0; g < groups; ++g) {
        for (u32 v = 1; v < kCombos; ++v) {
            if (uses[g * kCombos + v] == 0) {
                continue;
            }
            Terms& e = terms[g * kCombos + v];
            for (u32 b = v; b != 0; b &= b - 1) {
                e.src[e.count++] = value(g * kGroup + static_cast<u32>(std::countr_zero(b)));
            }
            const u32 f = formed[g * kCombos + v];
            if (f != UINT32_MAX) {
                u8* dst = formed_buf.bytes.data() + static_cast<std::size_t>(f) * t;
                gf256::sum_into(dst, e.src, e.count, t);
                e.src[0] = dst;
                e.count = 1;
            }
        }
    }
    // Room for the longest list and the four a group's copy may write past it.
    u32 most_d = 0;
    for (u32 j = 0; j < n_targets; ++j) {
        most_d = std::max(most_d, plan.target_d_start[j] - (j == 0 ? 0 : plan.target_d_start[j - 1]));
    }
    std::vector<const u8*> sources(most_d + static_cast<std::size_t>(groups) * kGroup + kGroup);
    for (u32 j = 0; j < n_targets; ++j) {
        const u8** out = sources.data();
        for (u32 x = j == 0 ? 0 : plan.target_d_start[j - 1]; x < plan.target_d_start[j]; ++x) {
            *out++ = c_out + static_cast<std::size_t>(plan.target_d_cols[x]) * t;
        }
        for (u32 g = 0; g < groups; ++g) {
            const Terms& e = terms[g * kCombos + pattern(j, g)];
            std::memcpy(out, e.src, sizeof(e.src));
            out += e.count;
        }
        gf256::sum_into(target_out[j], sources.data(), static_cast<std::size_t>(out - sources.data()), t);
    }
}

} // namespace

void apply_plan(const SolvePlan& plan, const std::vector<const u8*>& symbols, std::size_t t, u8* c_out,
                u8* const* target_out) {
    detail::PooledBuffer dense_sym_buf(detail::thread_buffer_pool(), static_cast<std::size_t>(plan.n_dense) * t,
                                       false);
    u8* dense_sym = dense_sym_buf.bytes.data();
    apply_forward(plan, symbols, t, c_out, dense_sym);
    auto slot = [&](u32 c) {
        return c_out + static_cast<std::size_t>(c) * t;
    };
    auto dsym = [&](u32 q) {
        return dense_sym + static_cast<std::size_t>(q) * t;
    };
    std::vector<const u8*> sources;
    const u32 n_targets = static_cast<u32>(plan.target_d_start.size());
    if (n_targets > 0) {
        KAVO_ASSERT(target_out != nullptr);
        sum_targets(plan, t, c_out, dense_sym, target_out);
        return;
    }
    for (u32 i = 0; i < plan.inactive_cols.size(); ++i) {
        std::memcpy(slot(plan.inactive_cols[i]), dsym(plan.solution_row[i]), t);
    }
    // Back-substitution: each pivot's other columns are final by its turn.
    const u32 n_pivots = static_cast<u32>(plan.pivot_col.size());
    for (u32 k = 0; k < n_pivots; ++k) {
        const u32 from = k == 0 ? 0 : plan.f_start[k - 1];
        const u32 in = plan.pivot_input[k];
        combine_into(slot(plan.pivot_col[k]), in == SolvePlan::kNoInput ? nullptr : symbols[in], c_out, t,
                     plan.f_cols.data() + from, plan.f_cols.data() + plan.f_start[k], sources);
    }
}

std::size_t SolvePlan::bytes() const {
    auto size = [](const auto& v) {
        return v.capacity() * sizeof(v[0]);
    };
    return sizeof(*this) + size(pivot_col) + size(pivot_input) + size(d_start) + size(d_cols) +
           size(f_start) + size(f_cols) + size(left_input) + size(left_start) + size(left_cols) +
           size(hdpc_pivoted) + size(hdpc_rows) + size(dense_ops) + size(inactive_cols) + size(solution_row) +
           size(target_d_start) + size(target_d_cols) + size(target_u_bits) +
           size(pivot_u_bits) + size(pivot_of_col) + size(inactive_index);
}

void forward_expansion(const SolvePlan& plan, u32 isi, std::vector<u32>& d_cols, std::vector<u32>& dense_rows) {
    KAVO_ASSERT(plan.target_d_start.empty() && plan.u_words > 0);
    const u32 words = plan.u_words;
    // At most 3 words on the stack covers every K' up to a few thousand; more on the heap.
    u64 small[4] = {};
    std::vector<u64> large;
    u64* bits = small;
    if (words > 4) {
        large.assign(words, 0);
        bits = large.data();
    }
    d_cols.clear();
    dense_rows.clear();
    lt_columns(plan.params, isi, dense_rows); // scratch: the LT columns
    for (u32 c : dense_rows) {
        const u32 k = c < plan.pivot_of_col.size() ? plan.pivot_of_col[c] : SolvePlan::kNoInput;
        if (k != SolvePlan::kNoInput) {
            d_cols.push_back(c);
            const u64* src = plan.pivot_u_bits.data() + static_cast<std::size_t>(k) * words;
            for (u32 x = 0; x < words; ++x) {
                bits[x] ^= src[x];
            }
        } else {
            const u32 i = plan.inactive_index[c];
            bits[i / 64] ^= u64{1} << (i % 64);
        }
    }
    dense_rows.clear();
    for (u32 x = 0; x < words; ++x) {
        for (u64 v = bits[x]; v != 0; v &= v - 1) {
            dense_rows.push_back(plan.solution_row[x * 64 + static_cast<u32>(std::countr_zero(v))]);
        }
    }
}

bool solve_intermediate_symbols(const BlockParams& p, const std::vector<u32>& isis,
                                const std::vector<const u8*>& symbols, std::size_t t, u8* c_out) {
    KAVO_ASSERT(isis.size() == symbols.size());
    const std::shared_ptr<const SolvePlan> plan = plan_solve(p, isis);
    if (!plan) {
        return false;
    }
    apply_plan(*plan, symbols, t, c_out);
    return true;
}

namespace {

// Plans by key, least recently used first out, within a count and a byte
// budget. Plans are built outside the lock: two threads missing the same key
// at once both build it, and the second keeps the first one's. A plan that
// could not be made (null) is returned and not kept.
template <class Key, class Value = SolvePlan>
class PlanLru {
public:
    PlanLru(std::size_t max_plans, std::size_t max_bytes) : max_plans_(max_plans), max_bytes_(max_bytes) {}

    template <class Make>
    std::shared_ptr<const Value> get(const Key& key, Make&& make) {
        {
            std::lock_guard lock(mutex_);
            if (Entry* e = find(key)) {
                e->last_use = ++clock_;
                ++hits_;
                return e->plan;
            }
            ++misses_;
        }
        std::shared_ptr<const Value> plan = make();
        if (!plan) {
            return plan;
        }
        const std::size_t size = plan->bytes();
        std::lock_guard lock(mutex_);
        if (Entry* e = find(key)) {
            return e->plan;
        }
        if (size > max_bytes_) {
            return plan;
        }
        while (!entries_.empty() && (entries_.size() >= max_plans_ || bytes_ + size > max_bytes_)) {
            auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                           [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; });
            bytes_ -= oldest->bytes;
            entries_.erase(oldest);
        }
        entries_.push_back({key, plan, size, ++clock_});
        bytes_ += size;
        return plan;
    }

    // The cached plan of `key` (a hit), or null (neither hit nor miss).
    std::shared_ptr<const Value> peek(const Key& key) {
        std::lock_guard lock(mutex_);
        Entry* e = find(key);
        if (e == nullptr) {
            return nullptr;
        }
        e->last_use = ++clock_;
        ++hits_;
        return e->plan;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        bytes_ = 0;
    }

    PlanCacheStats stats() {
        std::lock_guard lock(mutex_);
        return {entries_.size(), bytes_, hits_, misses_};
    }

private:
    struct Entry {
        Key key;
        std::shared_ptr<const Value> plan;
        std::size_t bytes;
        u64 last_use;
    };
    Entry* find(const Key& key) {
        for (Entry& e : entries_) {
            if (e.key == key) {
                return &e;
            }
        }
        return nullptr;
    }

    const std::size_t max_plans_;
    const std::size_t max_bytes_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::size_t bytes_ = 0;
    u64 clock_ = 0;
    u64 hits_ = 0;
    u64 misses_ = 0;
};

// Encoding plans by K'.
PlanLru<u32>& plan_cache() {
    static PlanLru<u32> cache(kPlanCacheMaxPlans, kPlanCacheMaxBytes);
    return cache;
}

// The fixed rows of each K' (about 0.06 MiB at K' = 1002, 4 MiB at the largest).
PlanLru<u32, BlockRows>& block_rows_cache() {
    static PlanLru<u32, BlockRows> cache(kPlanCacheMaxPlans, std::size_t{32} << 20);
    return cache;
}

std::shared_ptr<const BlockRows> block_rows(const BlockParams& p) {
    return block_rows_cache().get(p.k_prime, [&] { return make_block_rows(p); });
}

// A decoding plan follows from K, the missing source ISIs and the received
// repair ISIs (the symbols are given to it in the order decoding_plan_isis
// makes). The hash only makes mismatches cheap to rule out.
struct LossPattern {
    u32 k = 0;
    u64 hash = 0;
    std::vector<u32> missing;
    std::vector<u32> repairs;
    bool operator==(const LossPattern& o) const {
        return hash == o.hash && k == o.k && missing == o.missing && repairs == o.repairs;
    }
};

u64 mix_isis(u64 h, const std::vector<u32>& isis) {
    for (u32 v : isis) {
        h = (h ^ v) * 0x100000001b3ull; // FNV-1a over whole words
    }
    return (h ^ isis.size()) * 0x100000001b3ull;
}

// Decoding plans, and the hashes of the loss patterns seen lately: a pattern
// that can be corrected from the encoding plan is planned for only once it
// repeats.
struct DecodePlans {
    PlanLru<LossPattern> plans{kDecodePlanCacheMaxPlans, kDecodePlanCacheMaxBytes};
    std::mutex seen_mutex;
    std::array<u64, 64> seen{};
    std::size_t seen_next = 0;

    // True when `hash` was seen lately; remembers it otherwise.
    bool seen_before(u64 hash) {
        std::lock_guard lock(seen_mutex);
        if (std::find(seen.begin(), seen.end(), hash) != seen.end()) {
            return true;
        }
        seen[seen_next] = hash;
        seen_next = (seen_next + 1) % seen.size();
        return false;
    }
    void clear() {
        plans.clear();
        std::lock_guard lock(seen_mutex);
        seen.fill(0);
    }
};

DecodePlans& decode_plans() {
    static DecodePlans cache;
    return cache;
}

} // namespace

std::shared_ptr<const SolvePlan> encoding_plan(const BlockParams& p) {
    return plan_cache().get(p.k_prime, [&] {
        std::vector<u32> isis(p.k_prime);
        for (u32 i = 0; i < p.k_prime; ++i) {
            isis[i] = i;
        }
        std::shared_ptr<const SolvePlan> plan = plan_solve(p, isis);
        // The source rows of every K' are known to determine C.
        KAVO_ASSERT(plan != nullptr);
        return plan;
    });
}

PlanCacheStats encoding_plan_cache_stats() {
    return plan_cache().stats();
}

void clear_encoding_plan_cache() {
    plan_cache().clear();
    block_rows_cache().clear();
}

std::vector<u32> decoding_plan_isis(const BlockParams& p, const std::vector<u32>& missing,
                                    const std::vector<u32>& repairs) {
    std::vector<u32> isis;
    isis.reserve(p.k_prime - missing.size() + repairs.size());
    auto lost = missing.begin();
    for (u32 isi = 0; isi < p.k_prime; ++isi) {
        if (lost != missing.end() && *lost == isi) {
            ++lost;
        } else {
            isis.push_back(isi);
        }
    }
    isis.insert(isis.end(), repairs.begin(), repairs.end());
    return isis;
}

std::shared_ptr<const SolvePlan> decoding_plan(const BlockParams& p, const std::vector<u32>& missing,
                                               const std::vector<u32>& repairs, bool only_if_repeated) {
    LossPattern key{p.k, 0, missing, repairs};
    key.hash = mix_isis(mix_isis(0xcbf29ce484222325ull ^ p.k, missing), repairs);
    DecodePlans& cache = decode_plans();
    if (only_if_repeated) {
        if (std::shared_ptr<const SolvePlan> plan = cache.plans.peek(key)) {
            return plan;
        }
        if (!cache.seen_before(key.hash)) {
            return nullptr;
        }
    }
    return cache.plans.get(key,
                           [&] { return plan_solve(p, decoding_plan_isis(p, missing, repairs), &missing); });
}

PlanCacheStats decoding_plan_cache_stats() {
    return decode_plans().plans.stats();
}

void clear_decoding_plan_cache() {
    decode_plans().clear();
}

// ---------------------------------------------------------------------------

SourceBlockEncoder::SourceBlockEncoder(const u8* data, std::size_t len, std::size_t symbol_size, u32 k)
    : symbol_size_(symbol_size), data_(data), len_(len) {
    KAVO_ASSERT(symbol_size > 0);
    if (k == 0) {
        k = static_cast<u32>((len + symbol_size - 1) / symbol_size);
    }
    KAVO_ASSERT(len <= static_cast<std::size_t>(k) * symbol_size);
    KAVO_ASSERT(block_params(k, &params_));
    // Symbols past the data (the tail of the last one, padding) read as zero.
    tail_.assign(symbol_size, 0);
    zero_.assign(symbol_size, 0);
    const std::size_t full = len / symbol_size;
    if (full < k) {
        std::memcpy(tail_.data(), data + full * symbol_size, len - full * symbol_size);
    }
    // Padding symbols (K..K'-1) are zero: null inputs of the plan.
    std::vector<const u8*> syms(params_.k_prime, nullptr);
    for (u32 i = 0; i < params_.k; ++i) {
        syms[i] = source_symbol(i);
    }
    intermediate_ =
        detail::thread_buffer_pool().take(static_cast<std::size_t>(params_.l) * symbol_size, false);
    apply_plan(*encoding_plan(params_), syms, symbol_size, intermediate_.data());
}

SourceBlockEncoder::~SourceBlockEncoder() {
    detail::thread_buffer_pool().give(std::move(intermediate_));
}

const u8* SourceBlockEncoder::source_symbol(u32 isi) const {
    const std::size_t full = len_ / symbol_size_;
    if (isi < full) {
        return data_ + static_cast<std::size_t>(isi) * symbol_size_;
    }
    return isi == full && isi < params_.k ? tail_.data() : zero_.data();
}

namespace {

// out = the sum of the intermediate symbols (`c`, t bytes each) on the LT row of `isi`.
void lt_symbol(const BlockParams& p, u32 isi, const u8* c, std::size_t t, u8* out, std::vector<u32>& columns) {
    lt_columns(p, isi, columns);
    const u8* sources[gf256::kMaxSumSources];
    std::size_t count = 0;
    for (u32 col : columns) { // an LT row sums at most 33 columns: 30 + 3
        if (count == gf256::kMaxSumSources) {
            gf256::sum_into(out, sources, count, t);
            sources[0] = out;
            count = 1;
        }
        sources[count++] = c + static_cast<std::size_t>(col) * t;
    }
    gf256::sum_into(out, sources, count, t);
}

} // namespace

void SourceBlockEncoder::symbol(u32 isi, u8* out) const {
    if (isi < params_.k_prime) {
        std::memcpy(out, source_symbol(isi), symbol_size_);
        return;
    }
    lt_symbol(params_, isi, intermediate_.data(), symbol_size_, out, columns_);
}

// ---------------------------------------------------------------------------

SourceBlockDecoder::SourceBlockDecoder(u32 k, std::size_t symbol_size) : symbol_size_(symbol_size) {
    KAVO_ASSERT(symbol_size > 0);
    KAVO_ASSERT(block_params(k, &params_));
}

namespace {

// Asks for every cache line of [p, p + n) at once.
inline void prefetch_lines(const u8* p, std::size_t n) {
    for (std::size_t off = 0; off < n; off += 64) {
        __builtin_prefetch(p + off);
    }
}

} // namespace

u8* SourceBlockDecoder::store_symbol(const u8* data) {
    if (chunk_free_ == 0) {
        // Chunks as large as what arrived so far (at most kMaxChunkSymbols):
        // memory stays within twice the received symbols, and a full block
        // needs few allocations and no copies.
        const u32 count = std::clamp<u32>(received_count(), 1, kMaxChunkSymbols);
        if (chunks_.empty()) {
            chunks_.reserve(16); // as many as a block of about a thousand symbols uses
        }
        chunks_.push_back(std::make_unique_for_overwrite<u8[]>(count * symbol_size_));
        chunk_next_ = chunks_.back().get();
        chunk_free_ = count;
        allocated_bytes_ += count * symbol_size_;
    }
    u8* at = chunk_next_;
    std::memcpy(at, data, symbol_size_);
    chunk_next_ += symbol_size_;
    --chunk_free_;
    return at;
}

bool SourceBlockDecoder::add_symbol(u32 isi, const u8* data, std::size_t len) {
    if (restored_) {
        return true;
    }
    if (len != symbol_size_ || (isi >= params_.k && isi < params_.k_prime)) {
        return false;
    }
    // A symbol that is kept is copied below: a packet straight from the
    // network is seldom in cache, and asking for all of its lines at once,
    // before the bookkeeping, lets them arrive together rather than a miss at
    // a time during the copy.
    prefetch_lines(data, len);
    if (isi < params_.k) {
        if (have_source_.empty()) {
            have_source_.assign(params_.k, 0);
        }
        if (have_source_[isi]) {
            return false;
        }
        have_source_[isi] = 1;
        ++source_received_;
    } else {
        auto it = std::lower_bound(repair_isis_sorted_.begin(), repair_isis_sorted_.end(), isi);
        if (it != repair_isis_sorted_.end() && *it == isi) {
            return false;
        }
        if (isis_.size() >= static_cast<std::size_t>(params_.k) + kMaxExtraSymbols) {
            return false; // enough symbols for any realistic decode; refuse to grow
        }
        repair_isis_sorted_.insert(it, isi);
    }
    if (isis_.empty()) {
        // Room for the first chunk's worth of symbols at once rather than
        // doubling from one (a few hundred bytes, whatever K announces).
        const std::size_t first = std::min<std::size_t>(params_.k + kMaxExtraSymbols, kMaxChunkSymbols);
        isis_.reserve(first);
        symbols_.reserve(first);
    }
    if (block_.empty() && 2 * (received_count() + 1) >= params_.k) {
        start_block();
    }
    if (!block_.empty() && isi < params_.k) {
        u8* at = block_.data() + static_cast<std::size_t>(isi) * symbol_size_;
        std::memcpy(at, data, symbol_size_);
        symbols_.push_back(at);
    } else {
        symbols_.push_back(store_symbol(data));
    }
    isis_.push_back(isi);
    if (isis_.size() < params_.k) {
        return false;
    }
    // A failed solve costs as much as a successful one: after the first
    // attempts retry only at doubling overheads, so that symbols chosen to
    // keep the system singular cannot buy a full solve each.
    const std::size_t extra = isis_.size() - params_.k;
    if (extra > 2 && (extra & (extra - 1)) != 0) {
        return false;
    }
    return try_decode();
}

void SourceBlockDecoder::start_block() {
    block_.resize(static_cast<std::size_t>(params_.k) * symbol_size_);
    std::vector<std::unique_ptr<u8[]>> old_chunks;
    old_chunks.swap(chunks_);
    chunk_next_ = nullptr;
    chunk_free_ = 0;
    allocated_bytes_ = block_.size();
    for (std::size_t i = 0; i < isis_.size(); ++i) {
        if (isis_[i] < params_.k) {
            u8* at = block_.data() + static_cast<std::size_t>(isis_[i]) * symbol_size_;
            std::memcpy(at, symbols_[i], symbol_size_);
            symbols_[i] = at;
        } else {
            symbols_[i] = store_symbol(symbols_[i]);
        }
    }
}

void SourceBlockDecoder::release_received() {
    allocated_bytes_ = 0;
    std::vector<std::unique_ptr<u8[]>>().swap(chunks_);
    std::vector<const u8*>().swap(symbols_);
    std::vector<u32>().swap(isis_);
    std::vector<u32>().swap(repair_isis_sorted_);
    std::vector<u8>().swap(have_source_);
    chunk_next_ = nullptr;
    chunk_free_ = 0;
}

namespace {

// The correction's coefficient vectors: one byte per missing source symbol
// (at most 32 of them), in four 64-bit words.
constexpr std::size_t kCoefBytes = 32;
struct Coefs {
    u64 w[kCoefBytes / 8] = {};

    Coefs& operator^=(const Coefs& o) {
        for (std::size_t x = 0; x < kCoefBytes / 8; ++x) {
            w[x] ^= o.w[x];
        }
        return *this;
    }
};

// Bit b of an 8-bit pattern as byte b (0 or 1), byte b being the b-th in
// memory: the words are read as bytes by the row operations.
static_assert(std::endian::native == std::endian::little);
constexpr std::array<u64, 256> make_bit_bytes() {
    std::array<u64, 256> t{};
    for (u32 x = 0; x < 256; ++x) {
        for (u32 b = 0; b < 8; ++b) {
            t[x] |= static_cast<u64>((x >> b) & 1) << (8 * b);
        }
    }
    return t;
}
constexpr std::array<u64, 256> kBitBytes = make_bit_bytes();

// The coefficients of a sum of missing symbols (bit j: missing symbol j).
Coefs coefs_of(u32 mask) {
    Coefs c;
    for (std::size_t x = 0; x < kCoefBytes / 8; ++x) {
        c.w[x] = kBitBytes[(mask >> (8 * x)) & 0xFF];
    }
    return c;
}

// Every byte times alpha (x^8 = x^4 + x^3 + x^2 + 1).
Coefs times_alpha(Coefs c) {
    for (u64& v : c.w) {
        const u64 high = v & 0x8080808080808080ull;
        v = ((v & 0x7F7F7F7F7F7F7F7Full) << 1) ^ ((high >> 7) * 0x1D);
    }
    return c;
}

// The forward pass of `plan` with missing source symbol j as the unit vector
// j and zeros for every other input (`input_mask[i]`: the missing symbol
// input i is, as a bit, or 0). What the binary rows give is a sum of missing
// symbols, kept as a bit mask per column (`d_mask`); only the HDPC rows bring
// other coefficients, so the dense rows are kept as Coefs (`dense`). The
// same values apply_forward gives on 32-byte unit vectors, without a row
// operation per step on the binary part.
void forward_pass_units(const SolvePlan& plan, const std::vector<u32>& input_mask, std::vector<u32>& d_mask,
                        std::vector<Coefs>& dense) {
    const BlockParams& p = plan.params;
    auto input = [&](u32 i) {
        return i == SolvePlan::kNoInput ? 0u : input_mask[i];
    };
    auto sum = [&](u32 in, const u32* cols, const u32* cols_end) {
        u32 m = input(in);
        for (; cols != cols_end; ++cols) {
            m ^= d_mask[*cols];
        }
        return m;
    };
    d_mask.assign(p.l, 0);
    const u32 n_pivots = static_cast<u32>(plan.pivot_col.size());
    for (u32 k = 0; k < n_pivots; ++k) {
        const u32 from = k == 0 ? 0 : plan.d_start[k - 1];
        d_mask[plan.pivot_col[k]] =
            sum(plan.pivot_input[k], plan.d_cols.data() + from, plan.d_cols.data() + plan.d_start[k]);
    }
    dense.assign(plan.n_dense, Coefs{});
    const u32 n_left = static_cast<u32>(plan.left_input.size());
    for (u32 q = 0; q < n_left; ++q) {
        const u32 from = q == 0 ? 0 : plan.left_start[q - 1];
        dense[q] = coefs_of(
            sum(plan.left_input[q], plan.left_cols.data() + from, plan.left_cols.data() + plan.left_start[q]));
    }
    // The HDPC rows by the running sum of forward_pass (D = 0 for inactive columns).
    const u32 gn = p.k_prime + p.s;
    Coefs acc;
    for (u32 j = 0; j < gn; ++j) {
        acc = times_alpha(acc);
        if (plan.hdpc_pivoted[j] != 0) {
            acc ^= coefs_of(d_mask[j]);
        }
        if (j + 1 < gn) {
            const u32 r1 = plan.hdpc_rows[2 * j];
            const u32 r2 = plan.hdpc_rows[2 * j + 1];
            dense[n_left + r1] ^= acc;
            if (r2 != r1) {
                dense[n_left + r2] ^= acc;
            }
        } else {
            for (u32 h = 0; h < p.h; ++h) {
                gf256::mul_add_assign(reinterpret_cast<u8*>(dense[n_left + h].w),
                                      reinterpret_cast<const u8*>(acc.w), gf256::alpha_pow(h), kCoefBytes);
            }
        }
    }
    for (const SolvePlan::DenseOp& op : plan.dense_ops) {
        u8* dst = reinterpret_cast<u8*>(dense[op.dst].w);
        if (op.dst == op.src) {
            gf256::mul_assign(dst, op.coef, kCoefBytes);
        } else if (op.coef == 1) {
            dense[op.dst] ^= dense[op.src];
        } else {
            gf256::mul_add_assign(dst, reinterpret_cast<const u8*>(dense[op.src].w), op.coef, kCoefBytes);
        }
    }
}

} // namespace

// The intermediate symbols are a linear function of the K' source symbols,
// which the cached encoding plan computes. Its forward pass (no
// back-substitution) on the received source symbols, the missing ones and
// padding as zeros, gives D0 and u0; on unit vectors in place of the e missing
// symbols it gives, per D and u, the coefficients of the missing ones. A
// received repair symbol is the sum of its expansion over D and u
// (forward_expansion), so it equals that sum over D0 and u0 plus a known
// combination of the missing symbols: an e-column system over GF(256). Its
// coefficients (e bytes a row) are inverted first, choosing e independent
// repair rows, so that only those rows' symbols are formed and each missing
// symbol is one combination of them. The missing symbols are determined
// exactly when the system has rank e (false otherwise, as when the whole
// constraint system is rank deficient).
bool SourceBlockDecoder::solve_missing_with_encoding_plan(const std::vector<u32>& missing,
                                                         const std::vector<u8*>& out) {
    const std::size_t t = symbol_size_;
    const std::size_t e = missing.size();
    const u32 kp = params_.k_prime;
    const std::size_t l = params_.l;
    std::vector<u32> repairs; // positions in isis_
    repairs.reserve(isis_.size() - source_received_);
    for (std::size_t i = 0; i < isis_.size(); ++i) {
        if (isis_[i] >= kp) {
            repairs.push_back(static_cast<u32>(i));
        }
    }
    const std::size_t n = repairs.size();
    if (n < e) {
        return false;
    }
    const std::shared_ptr<const SolvePlan> plan = encoding_plan(params_);
    const std::size_t n_dense = plan->n_dense;
    detail::BufferPool& pool = detail::thread_buffer_pool();

    // Each repair row's expansion, kept as ranges of two arrays.
    std::vector<u32> d_cols, d_end, u_rows, u_end;
    d_end.reserve(n);
    u_end.reserve(n);
    {
        // An expansion sums at most the LT row's columns and every dense row.
        std::vector<u32> d, u;
        d.reserve(64);
        u.reserve(n_dense);
        for (u32 q : repairs) {
            forward_expansion(*plan, isis_[q], d, u);
            d_cols.insert(d_cols.end(), d.begin(), d.end());
            d_end.push_back(static_cast<u32>(d_cols.size()));
            u_rows.insert(u_rows.end(), u.begin(), u.end());
            u_end.push_back(static_cast<u32>(u_rows.size()));
        }
    }
    std::vector<const u8*> sources;
    sources.reserve(std::max<std::size_t>(n, 64 + n_dense) + 1);
    auto expand = [&](std::size_t q, const u8* extra, const u8* c, const u8* dense, std::size_t width, u8* dst) {
        sources.clear();
        if (extra != nullptr) {
            sources.push_back(extra);
        }
        for (u32 x = q == 0 ? 0 : d_end[q - 1]; x < d_end[q]; ++x) {
            sources.push_back(c + static_cast<std::size_t>(d_cols[x]) * width);
        }
        for (u32 x = q == 0 ? 0 : u_end[q - 1]; x < u_end[q]; ++x) {
            sources.push_back(dense + static_cast<std::size_t>(u_rows[x]) * width);
        }
        gf256::sum_into(dst, sources.data(), sources.size(), width);
    };

    // Coefficients: row q of [A | I] is the repair's combination of the
    // missing symbols, then which repair rows it is made of. Rows are padded
    // to whole 32-byte words: the row operations then run no byte-wise tails.
    auto padded = [](std::size_t bytes) {
        return (bytes + 31) / 32 * 32;
    };
    KAVO_ASSERT(e <= kCoefBytes);
    const std::size_t width = padded(e + n);
    std::vector<u8> m(n * width, 0);
    {
        std::vector<u32> input_mask(kp, 0);
        for (std::size_t j = 0; j < e; ++j) {
            input_mask[missing[j]] = u32{1} << j;
        }
        std::vector<u32> d_mask;
        std::vector<Coefs> dense;
        forward_pass_units(*plan, input_mask, d_mask, dense);
        for (std::size_t q = 0; q < n; ++q) {
            u32 d_sum = 0;
            for (u32 x = q == 0 ? 0 : d_end[q - 1]; x < d_end[q]; ++x) {
                d_sum ^= d_mask[d_cols[x]];
            }
            Coefs a = coefs_of(d_sum);
            for (u32 x = q == 0 ? 0 : u_end[q - 1]; x < u_end[q]; ++x) {
                a ^= dense[u_rows[x]];
            }
            std::memcpy(m.data() + q * width, a.w, e);
            m[q * width + e + q] = 1;
        }
    }
    std::vector<u8*> row(n);
    for (std::size_t q = 0; q < n; ++q) {
        row[q] = m.data() + q * width;
    }
    for (std::size_t j = 0; j < e; ++j) {
        std::size_t pivot = j;
        while (pivot < n && row[pivot][j] == 0) {
            ++pivot;
        }
        if (pivot == n) {
            return false;
        }
        std::swap(row[j], row[pivot]);
        const u8 scale = gf256::inv(row[j][j]);
        if (scale != 1) {
            gf256::mul_assign(row[j], scale, width);
        }
        for (std::size_t q = 0; q < n; ++q) {
            const u8 f = row[q][j];
            if (q != j && f != 0) {
                gf256::mul_add_assign(row[q], row[j], f, width);
            }
        }
    }
    // Missing symbol j = sum over repair rows q of row[j][e + q] * (the
    // repair symbol plus its expansion over D0 and u0). Pivot rows combine
    // pivot rows only, so the other repairs' symbols are never formed.
    std::vector<u8> used(n, 0);
    for (std::size_t j = 0; j < e; ++j) {
        for (std::size_t q = 0; q < n; ++q) {
            used[q] |= row[j][e + q] != 0 ? 1 : 0;
        }
    }
    std::vector<const u8*> inputs(kp, nullptr);
    for (std::size_t i = 0; i < isis_.size(); ++i) {
        if (isis_[i] < params_.k) {
            inputs[isis_[i]] = symbols_[i];
        }
    }
    detail::PooledBuffer c0(pool, l * t, false);
    detail::PooledBuffer dense0(pool, n_dense * t, false);
    apply_forward(*plan, inputs, t, c0.bytes.data(), dense0.bytes.data());
    detail::PooledBuffer rhs_buf(pool, n * t, false);
    auto rhs = [&](std::size_t q) {
        return rhs_buf.bytes.data() + q * t;
    };
    for (std::size_t q = 0; q < n; ++q) {
        if (used[q]) {
            expand(q, symbols_[repairs[q]], c0.bytes.data(), dense0.bytes.data(), t, rhs(q));
        }
    }
    std::vector<u8> coefs;
    coefs.reserve(n);
    for (std::size_t j = 0; j < e; ++j) {
        sources.clear();
        coefs.clear();
        for (std::size_t q = 0; q < n; ++q) {
            const u8 f = row[j][e + q];
            if (f != 0) {
                sources.push_back(rhs(q));
                coefs.push_back(f);
            }
        }
        gf256::mul_sum_into(out[j], sources.data(), coefs.data(), sources.size(), t);
    }
    return true;
}

bool SourceBlockDecoder::try_decode() {
    const std::size_t t = symbol_size_;
    const u32 k = params_.k;
    if (source_received_ < k) {
        // Only the missing source symbols are computed, straight into the block.
        // Every list below is sized from the counts up front: one allocation each.
        const std::size_t n_missing = k - source_received_;
        const std::size_t n_repairs = isis_.size() - source_received_;
        std::vector<u32> missing;
        std::vector<u8*> out;
        missing.reserve(n_missing);
        out.reserve(n_missing);
        for (u32 isi = 0; isi < k; ++isi) {
            if (have_source_.empty() || !have_source_[isi]) {
                missing.push_back(isi);
                out.push_back(block_.data() + static_cast<std::size_t>(isi) * t);
            }
        }
        // The plan of this loss pattern when it is cached or must be made:
        // with many missing symbols always (planning is cheaper than the
        // correction, which grows with their square), with few once the
        // pattern repeats (as when one link of a bond loses its share of
        // every block); else the cached encoding plan's result is corrected.
        std::vector<std::pair<u32, const u8*>> received_repairs;
        received_repairs.reserve(n_repairs);
        for (std::size_t i = 0; i < isis_.size(); ++i) {
            if (isis_[i] >= params_.k_prime) {
                received_repairs.emplace_back(isis_[i], symbols_[i]);
            }
        }
        std::sort(received_repairs.begin(), received_repairs.end());
        std::vector<u32> repairs;
        repairs.reserve(n_repairs);
        for (const auto& r : received_repairs) {
            repairs.push_back(r.first);
        }
        const bool few = missing.size() <= corrected_symbols_limit(k);
        const std::shared_ptr<const SolvePlan> plan = decoding_plan(params_, missing, repairs, few);
        if (plan) {
            // Inputs in the plan's order: received source symbols (in the
            // block), padding (zeros: null), repairs by ISI.
            std::vector<const u8*> syms;
            syms.reserve(plan->input_count);
            for (u32 isi = 0; isi < params_.k_prime; ++isi) {
                if (isi >= k) {
                    syms.push_back(nullptr);
                } else if (!have_source_.empty() && have_source_[isi]) {
                    syms.push_back(block_.data() + static_cast<std::size_t>(isi) * t);
                }
            }
            for (const auto& r : received_repairs) {
                syms.push_back(r.second);
            }
            detail::PooledBuffer work(detail::thread_buffer_pool(), static_cast<std::size_t>(params_.l) * t, false);
            apply_plan(*plan, syms, t, work.bytes.data(), out.data());
        } else if (!few || !solve_missing_with_encoding_plan(missing, out)) {
            return false;
        }
    }
    restored_ = true;
    release_received();
    return true;
}

} // namespace net::fec
