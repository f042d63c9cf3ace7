// The RaptorQ planner: from the ISIs of the given symbols, the elimination
// that solves for the intermediate symbols, recorded as a plan of symbol
// operations (see raptorq.h); the rows every plan of one K' shares.

#include "net/fec/gf256.h"
#include "net/fec/raptorq.h"
#include "net/fec/raptorq_planner.h"
#include "net/fec/raptorq_rows.h"
#include "utils/kavo_assert.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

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
namespace net::fec::detail {
namespace {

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

// Rows of `stride` elements one after another.
template <class T>
struct RowsOf {
    T* first;
    u32 stride;
    T* operator()(u32 r) const { return first + static_cast<std::size_t>(r) * stride; }
};

} // namespace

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

namespace {

// One plan in the making, step by step: the binary rows it takes, peeling
// (phase 1), the pivots' vectors over the inactive columns and the dense
// system (phase 2), the dense system's elimination (phase 3), and what the
// plan computes at the end (C, or its targets' symbols).
class Planner {
public:
    Planner(const BlockParams& p, const std::vector<u32>& isis, const std::vector<u32>* targets)
        : p_(p), isis_(isis), targets_(targets), ws_(thread_plan_workspace()), lt_rows_(p) {}

    std::shared_ptr<const SolvePlan> run() {
        take_rows();
        index_active_columns();
        inactivate_permanent_columns();
        count_degrees();
        peel();
        reduce_pivots();
        if (!take_dense_rows()) {
            return nullptr;
        }
        reduce_hdpc_rows();
        eliminate_binary_rows();
        take_pending_columns();
        if (!eliminate_pending_columns()) {
            return nullptr;
        }
        clear_pending_from_binary_pivots();
        plan_->dense_ops.assign(ws_.dense_ops.data(), op_out_);
        if (targets_) {
            reduce_targets();
        }
        finish();
        return plan_;
    }

private:
    enum : u8 { kActive = 0, kPivoted = 1, kInactive = 2 };
    // Active degree of a used or absent row: no decrement brings it down to
    // 2, so the hot loop tests no flag.
    static constexpr u32 kUsedDegree = 1u << 30;
    static constexpr u32 kRowAlign = 32;

    void take_rows();
    void index_active_columns();
    void inactivate_permanent_columns();
    void count_degrees();
    void peel();
    void reduce_pivots();
    bool take_dense_rows();
    void reduce_hdpc_rows();
    void eliminate_binary_rows();
    void take_pending_columns();
    bool eliminate_pending_columns();
    void clear_pending_from_binary_pivots();
    void reduce_targets();
    void finish();

    u32 row_input(u32 r) const { return ws_.row_input[r]; }

    // U of the binary row with active columns [a, a_end) and PI columns
    // [b, b_end) into `out`, leaving out column `skip`; the pivoted columns
    // it sums go to `d_out`, which is advanced. `nw` carries the word count
    // when it is small (0: `words_`), so that the sums are unrolled. No branch
    // depends on a column's state: `skip` (a pivot's own column) adds its
    // row of u_bits too, still zero until `out` (that row) is written. A PI
    // column adds its unit vector's row as well, whole words rather than one
    // bit at a computed word: the sum then stays in registers (with a bit
    // set in memory, reading the sum back stalled on those narrower writes).
    template <class Words>
    void reduce_columns(Words, const u32* a, const u32* a_end, const u32* b, const u32* b_end, u32 skip, u64* out,
                        u32*& d_out) {
        constexpr u32 kWords = Words::value;
        const u32 n = kWords != 0 ? kWords : words_;
        const u32* const col_code = ws_.col_code.data();
        const u64* const u_bits = ws_.u_bits.data();
        const u32 n_pivots = n_pivots_;
        u64 local[kWords != 0 ? kWords : 1];
        u64* acc = kWords != 0 ? local : ws_.bits_scratch.data();
        for (u32 x = 0; x < n; ++x) {
            acc[x] = 0;
        }
        for (; a != a_end; ++a) {
            const u32 c = *a;
            const u32 code = col_code[c];
            const u64* src = u_bits + static_cast<std::size_t>(code) * n;
            for (u32 x = 0; x < n; ++x) {
                acc[x] ^= src[x];
            }
            *d_out = c;
            d_out += code < n_pivots && c != skip ? 1 : 0;
        }
        for (; b != b_end; ++b) {
            const u64* src = u_bits + static_cast<std::size_t>(col_code[*b]) * n;
            for (u32 x = 0; x < n; ++x) {
                acc[x] ^= src[x];
            }
        }
        for (u32 x = 0; x < n; ++x) {
            out[x] = acc[x];
        }
    }
    template <class Words>
    void reduce_binary_row(Words nw, u32 r, u32 skip, u64* bits, u32*& d_out) {
        const RowView& act = ws_.act;
        const RowView& pi = ws_.pi;
        reduce_columns(nw, act.begin(r), act.end(r), pi.begin(r), pi.end(r), skip, bits, d_out);
    }
    // Runs `body` with the word count as a constant where it is small.
    template <class Body>
    void with_words(Body&& body) {
        switch (words_) {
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
    }

    const BlockParams& p_;
    const std::vector<u32>& isis_;
    const std::vector<u32>* targets_;
    PlanWorkspace& ws_;
    const LtRowMaker lt_rows_;
    std::shared_ptr<const BlockRows> fixed_;
    std::shared_ptr<SolvePlan> plan_ = std::make_shared<SolvePlan>();
    u32 n_fixed_ = 0;            // shared rows: S LDPC, then the LT rows of ISIs 0..K'-1
    u32 n_rows_ = 0;             // every binary row, the plan's own after the shared ones
    std::size_t act_entries_ = 0; // columns of every binary row: active part
    std::size_t pi_entries_ = 0;  // and PI part
    u32 n_ones_ = 0;             // heights of the stacks of rows of degree 1 and 2
    u32 n_twos_ = 0;
    u32 n_inactive_ = 0;
    u32 words_ = 0; // 64-bit words of a vector over the inactive columns
    u32 n_pivots_ = 0;
    u32 n_left_ = 0;  // binary rows of the dense system
    u32 n_dense_ = 0; // and with the HDPC rows
    SolvePlan::DenseOp* op_out_ = nullptr; // the next dense step, in ws_.dense_ops
    u32 m_ = 0;                            // pending columns, left to GF(256)
    u32 stride_ = 0;                       // bytes of a candidate row
    u32 n_cand_ = 0;                       // candidate rows of the pending columns
    u32 first_hdpc_cand_ = 0;              // the first of them that is an HDPC row
};

// Binary rows: 0..S-1 LDPC, S + x the LT row of source ISI x < K' (both
// shared by every plan of this K'), then the plan's own rows: the other
// given symbols (repairs, and an ISI given twice). A shared LT row whose
// ISI was not given is absent: marked used from the start, so that it is
// never chosen nor counted. Active part (< W) and PI part (>= W).
void Planner::take_rows() {
    const BlockParams& p = p_;
    PlanWorkspace& ws = ws_;
    fixed_ = block_rows(p);
    const BlockRows& fixed = *fixed_;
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
        prefetch(fixed.col_start);
        prefetch(fixed.col_rows);
        prefetch(fixed.act.start);
        prefetch(fixed.act.cols);
        prefetch(fixed.pi.start);
        prefetch(fixed.pi.cols);
        prefetch(fixed.act_xor);
        prefetch(fixed.hdpc_g);
    }
    const u32 n_lt = static_cast<u32>(isis_.size());
    const u32 n_fixed = p.s + p.k_prime;
    n_fixed_ = n_fixed;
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
        const u32 isi = isis_[r];
        if (isi < p.k_prime && row_used[p.s + isi]) {
            row_used[p.s + isi] = 0;
            input_of_row[p.s + isi] = r;
            continue;
        }
        u32 lt[32];
        u32 pi_cols[4];
        const auto [d, d1] = lt_rows_.columns(isi, lt, pi_cols);
        own_act.push(lt, lt + d);
        own_pi.push(pi_cols, pi_cols + d1);
        input_of_row.push_back(r);
        row_used.push_back(0);
    }
    const u32 n_rows = static_cast<u32>(input_of_row.size());
    n_rows_ = n_rows;
    RowView& act = ws.act;
    RowView& pi = ws.pi;
    act.reset(n_rows);
    pi.reset(n_rows);
    for (u32 r = 0; r < n_fixed; ++r) {
        act.set(r, fixed.act.begin(r), fixed.act.end(r));
        pi.set(r, fixed.pi.begin(r), fixed.pi.end(r));
    }
    for (u32 r = n_fixed; r < n_rows; ++r) {
        act.set(r, own_act.begin(r - n_fixed), own_act.end(r - n_fixed));
        pi.set(r, own_pi.begin(r - n_fixed), own_pi.end(r - n_fixed));
    }
    act_entries_ = fixed.act.cols.size() + own_act.cols.size();
    pi_entries_ = fixed.pi.cols.size() + own_pi.cols.size();
}

// Column -> rows index over the active part: the shared rows' index, and the
// plan's own rows' beside it (in the workspace).
void Planner::index_active_columns() {
    index_columns(ws_.own_act, p_.w, n_fixed_, ws_.col_start, ws_.col_rows, ws_.col_fill);
}

// ---- Phase 1 ----

// Every column starts active but the last P, which start inactive.
void Planner::inactivate_permanent_columns() {
    const u32 w = p_.w;
    const u32 l = p_.l;
    ws_.col_state.assign(w, kActive);
    std::vector<u32>& inactive_index = ws_.inactive_index;
    inactive_index.assign(l, UINT32_MAX);
    std::vector<u32>& inactive_cols = plan_->inactive_cols;
    inactive_cols.reserve(p_.p + 64);
    for (u32 c = w; c < l; ++c) {
        inactive_index[c] = static_cast<u32>(inactive_cols.size());
        inactive_cols.push_back(c);
    }
}

// Active degree per row; a used or absent row counts from kUsedDegree.
// Rows of degree 1 and 2 go on a stack each as they reach it: degrees
// only fall, so a row enters each stack at most once, and an entry counts
// while its row still has that degree (stale ones are dropped when met).
// A row of smallest degree above 2 is looked for by a scan: the ripple
// rarely stops with no row of degree 2 left.
void Planner::count_degrees() {
    PlanWorkspace& ws = ws_;
    const RowView& act = ws.act;
    const u32 n_rows = n_rows_;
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
    std::copy(fixed_->act_xor.begin(), fixed_->act_xor.end(), row_xor.begin());
    for (u32 r = n_fixed_; r < n_rows; ++r) {
        u32 x = 0;
        for (const u32* it = act.begin(r); it != act.end(r); ++it) {
            x ^= *it;
        }
        row_xor[r] = x;
    }
    const std::vector<u8>& row_used = ws.row_used;
    for (u32 r = 0; r < n_rows; ++r) {
        const u32 d = row_used[r] ? kUsedDegree : static_cast<u32>(act.end(r) - act.begin(r));
        row_degree[r] = d;
        if (d == 1) {
            ones[n_ones++] = r;
        } else if (d == 2) {
            twos[n_twos++] = r;
        }
    }
    n_ones_ = n_ones;
    n_twos_ = n_twos;
}

// Peels the binary rows over the active columns: a row of degree 1 pivots
// its last column; when none is left, a row of least degree keeps one column
// and its others are inactivated.
void Planner::peel() {
    PlanWorkspace& ws = ws_;
    const u32 w = p_.w;
    const u32 n_rows = n_rows_;
    const RowView& act = ws.act;
    const std::vector<u32>& col_start = fixed_->col_start;
    const std::vector<u32>& col_rows = fixed_->col_rows;
    const std::vector<u32>& own_col_start = ws.col_start;
    const std::vector<u32>& own_col_rows = ws.col_rows;
    // Rows a column lies in (absent ones included: only a preference among columns).
    auto column_weight = [&](u32 c) {
        return col_start[c + 1] - col_start[c] + own_col_start[c + 1] - own_col_start[c];
    };
    std::vector<u8>& col_state = ws.col_state;
    std::vector<u8>& row_used = ws.row_used;
    std::vector<u32>& inactive_index = ws.inactive_index;
    std::vector<u32>& inactive_cols = plan_->inactive_cols;
    std::vector<u32>& row_degree = ws.row_degree;
    std::vector<u32>& row_xor = ws.row_xor;
    std::vector<u32>& ones = ws.ones;
    std::vector<u32>& twos = ws.twos;
    u32 n_ones = n_ones_;
    u32 n_twos = n_twos_;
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
    std::vector<u32>& pivot_col = plan_->pivot_col;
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
    n_ones_ = n_ones;
    n_twos_ = n_twos;
}

// ---- Phase 2 ----

// U and D of every pivot in pivot order, and for a plan without targets the
// columns its back-substitution sums.
void Planner::reduce_pivots() {
    PlanWorkspace& ws = ws_;
    SolvePlan& plan = *plan_;
    const u32 w = p_.w;
    const u32 l = p_.l;
    const RowView& act = ws.act;
    const RowView& pi = ws.pi;
    const std::vector<u32>& pivot_row = ws.pivot_row;
    const std::vector<u32>& pivot_col = plan.pivot_col;
    const std::vector<u32>& inactive_index = ws.inactive_index;
    const u32 n_inactive = static_cast<u32>(plan.inactive_cols.size());
    const u32 words = (n_inactive + 63) / 64;
    const u32 n_pivots = static_cast<u32>(pivot_row.size());
    n_inactive_ = n_inactive;
    words_ = words;
    n_pivots_ = n_pivots;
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
    ws.bits_scratch.resize(words);
    plan.pivot_input.resize(n_pivots);
    plan.d_start.resize(n_pivots);
    plan.d_cols.resize(act_entries_);
    if (!targets_) {
        plan.f_start.reserve(n_pivots + 1);
        plan.f_cols.reserve(act_entries_ + pi_entries_);
    }
    with_words([&](auto nw) {
        u32* const d_first = plan.d_cols.data();
        u32* d_out = d_first;
        for (u32 k = 0; k < n_pivots; ++k) {
            const u32 r = pivot_row[k];
            plan.pivot_input[k] = row_input(r);
            reduce_binary_row(nw, r, pivot_col[k], u_bits.data() + static_cast<std::size_t>(k) * words, d_out);
            plan.d_start[k] = static_cast<u32>(d_out - d_first);
        }
        plan.d_cols.resize(static_cast<std::size_t>(d_out - d_first));
    });
    if (!targets_) {
        // Back-substitution: each pivot's other columns.
        for (u32 k = 0; k < n_pivots; ++k) {
            const u32 r = pivot_row[k];
            for (const u32* it = act.begin(r); it != act.end(r); ++it) {
                if (*it != pivot_col[k]) {
                    plan.f_cols.push_back(*it);
                }
            }
            plan.f_cols.insert(plan.f_cols.end(), pi.begin(r), pi.end(r));
            plan.f_start.push_back(static_cast<u32>(plan.f_cols.size()));
        }
    }
}

// Dense system over u: unused binary rows, then the HDPC rows. False when
// they are too few for the inactive columns. The binary rows over u as bits
// (`words_` a row) with their right-hand sides.
bool Planner::take_dense_rows() {
    PlanWorkspace& ws = ws_;
    SolvePlan& plan = *plan_;
    const RowView& act = ws.act;
    const std::vector<u8>& row_used = ws.row_used;
    const u32 words = words_;
    std::vector<u32>& leftover = ws.leftover;
    leftover.clear();
    for (u32 r = 0; r < n_rows_; ++r) {
        if (!row_used[r]) {
            leftover.push_back(r);
        }
    }
    const u32 n_left = static_cast<u32>(leftover.size());
    const u32 n_dense = n_left + p_.h;
    n_left_ = n_left;
    n_dense_ = n_dense;
    if (n_dense < n_inactive_) {
        return false;
    }
    plan.n_dense = n_dense;
    std::vector<u64>& left_bits = ws.left_bits;
    left_bits.assign(static_cast<std::size_t>(n_left) * words, 0);
    ws.hdpc_dense.assign(static_cast<std::size_t>(p_.h) * n_inactive_, 0);
    plan.left_input.resize(n_left);
    plan.left_start.resize(n_left);
    std::size_t left_entries = 0;
    for (u32 q = 0; q < n_left; ++q) {
        left_entries += static_cast<std::size_t>(act.end(leftover[q]) - act.begin(leftover[q]));
    }
    plan.left_cols.resize(left_entries);
    with_words([&](auto nw) {
        u32* const d_first = plan.left_cols.data();
        u32* d_out = d_first;
        for (u32 q = 0; q < n_left; ++q) {
            plan.left_input[q] = row_input(leftover[q]);
            reduce_binary_row(nw, leftover[q], UINT32_MAX, left_bits.data() + static_cast<std::size_t>(q) * words,
                              d_out);
            plan.left_start[q] = static_cast<u32>(d_out - d_first);
        }
        plan.left_cols.resize(static_cast<std::size_t>(d_out - d_first));
    });
    return true;
}

// HDPC rows (RFC 6330 section 5.3.3.3): row h is the sum over columns
// j < K' + S of G[h][j] * X_j, with X_j the column's vector over u
// (its U for a pivoted column, its unit vector for an inactive one),
// plus the unit vector of column K' + S + h. The symbol side is the
// running sum of MT rows that apply_plan does with hdpc_rows.
void Planner::reduce_hdpc_rows() {
    const BlockParams& p = p_;
    PlanWorkspace& ws = ws_;
    SolvePlan& plan = *plan_;
    const RowView& act = ws.act;
    const RowView& pi = ws.pi;
    const std::vector<u32>& pivot_row = ws.pivot_row;
    const std::vector<u32>& pivot_col = plan.pivot_col;
    const std::vector<u32>& col_code = ws.col_code;
    const u32 n_pivots = n_pivots_;
    const u32 n_inactive = n_inactive_;
    const u32 gn = p.k_prime + p.s;
    plan.hdpc_pivoted.assign(gn, 0);
    plan.hdpc_rows = fixed_->hdpc_rows;
    const std::vector<u64>& g = fixed_->hdpc_g;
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
        plan.hdpc_pivoted[c] = 1;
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
    const std::vector<u32>& inactive_index = ws.inactive_index;
    const RowsOf<u8> hrow{ws.hdpc_dense.data(), n_inactive};
    for (u32 h = 0; h < p.h; ++h) {
        u8* row = hrow(h);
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

// The binary rows by Gauss-Jordan over GF(2); a column none of them holds
// is pending.
void Planner::eliminate_binary_rows() {
    PlanWorkspace& ws = ws_;
    const u32 n_inactive = n_inactive_;
    const u32 n_left = n_left_;
    const u32 words = words_;
    std::vector<u32>& solution_row = plan_->solution_row;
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
        const std::size_t most = static_cast<std::size_t>(n_inactive) * (2 * n_dense_ + 1) + 1;
        if (ops.size() < most) {
            ops.resize(most);
        }
    }
    SolvePlan::DenseOp* op_out = ops.data();
    const RowsOf<u64> lrow{ws.left_bits.data(), words};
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
    op_out_ = op_out;
}

// The pending columns over GF(256), from the HDPC rows and the binary rows
// without a pivot (zero outside the pending columns: kept as `m` bytes,
// each row padded with zeros to whole 32-byte words, so that the row
// operations run the vector kernels rather than their byte-wise tails);
// the binary pivots' columns taken out of the HDPC rows.
void Planner::take_pending_columns() {
    PlanWorkspace& ws = ws_;
    const u32 n_left = n_left_;
    const u32 n_inactive = n_inactive_;
    const std::vector<u32>& pending = ws.pending;
    const std::vector<u8>& left_pivoted = ws.left_pivoted;
    const std::vector<u32>& solution_row = plan_->solution_row;
    const u32 m = static_cast<u32>(pending.size());
    const u32 stride = std::max<u32>(kRowAlign, (m + kRowAlign - 1) / kRowAlign * kRowAlign);
    m_ = m;
    stride_ = stride;
    std::vector<u32>& cand_row = ws.cand_row; // dense row number of each candidate
    cand_row.clear();
    for (u32 q = 0; q < n_left; ++q) {
        if (!left_pivoted[q]) {
            cand_row.push_back(q);
        }
    }
    const u32 first_hdpc_cand = static_cast<u32>(cand_row.size());
    for (u32 h = 0; h < p_.h; ++h) {
        cand_row.push_back(n_left + h);
    }
    const u32 n_cand = static_cast<u32>(cand_row.size());
    first_hdpc_cand_ = first_hdpc_cand;
    n_cand_ = n_cand;
    ws.cand.assign(static_cast<std::size_t>(n_cand + 1) * stride, 0); // + 1: a binary pivot row's mask
    const RowsOf<u8> crow{ws.cand.data(), stride};
    const RowsOf<u8> hrow{ws.hdpc_dense.data(), n_inactive};
    const RowsOf<const u64> lrow{ws.left_bits.data(), words_};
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
    SolvePlan::DenseOp* op_out = op_out_;
    for (u32 i = 0; i < n_inactive; ++i) {
        const u32 q = solution_row[i];
        if (q == UINT32_MAX) {
            continue;
        }
        for (u32 jj = 0; jj < m; ++jj) {
            mask[jj] = static_cast<u8>(0 - pending_bit(q, jj));
        }
        for (u32 h = 0; h < p_.h; ++h) {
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
    op_out_ = op_out;
}

// The pending columns by Gauss-Jordan over GF(256) on the candidate rows;
// false when they do not determine them (rank deficient).
bool Planner::eliminate_pending_columns() {
    PlanWorkspace& ws = ws_;
    const u32 m = m_;
    const u32 n_cand = n_cand_;
    const u32 stride = stride_;
    const std::vector<u32>& pending = ws.pending;
    const std::vector<u32>& cand_row = ws.cand_row;
    std::vector<u32>& solution_row = plan_->solution_row;
    const RowsOf<u8> crow{ws.cand.data(), stride};
    std::vector<u32>& order = ws.order;
    order.resize(n_cand);
    for (u32 c = 0; c < n_cand; ++c) {
        order[c] = c;
    }
    SolvePlan::DenseOp* op_out = op_out_;
    for (u32 jj = 0; jj < m; ++jj) {
        u32 piv = UINT32_MAX;
        for (u32 c = jj; c < n_cand && piv == UINT32_MAX; ++c) {
            if (crow(order[c])[jj] != 0) {
                piv = c;
            }
        }
        if (piv == UINT32_MAX) {
            return false;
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
    op_out_ = op_out;
    return true;
}

// Last, the pending columns out of the binary pivot rows: the bits such a
// row holds besides its own column, in ascending order.
void Planner::clear_pending_from_binary_pivots() {
    const std::vector<u32>& solution_row = plan_->solution_row;
    const std::vector<u8>& left_pivoted = ws_.left_pivoted;
    const u32 n_left = n_left_;
    const u32 words = words_;
    const RowsOf<const u64> lrow{ws_.left_bits.data(), words};
    SolvePlan::DenseOp* op_out = op_out_;
    for (u32 i = 0; i < n_inactive_; ++i) {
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
    op_out_ = op_out;
}

// Symbol of ISI x = sum of C over its LT columns = sum of D over the
// pivoted ones + (sum of their U + the inactive ones) . u.
void Planner::reduce_targets() {
    const BlockParams& p = p_;
    SolvePlan& plan = *plan_;
    const std::vector<u32>& targets = *targets_;
    const u32 words = words_;
    const std::size_t n_targets = targets.size();
    plan.target_d_start.resize(n_targets);
    // The column lists go to the workspace first (room for the most
    // there can be), then to the plan in one copy; the inactive values
    // a target sums stay a bit vector (`words` a target), which is how
    // apply_plan reads them (four at a time).
    std::vector<u32>& d_buf = ws_.target_d_cols;
    if (d_buf.size() < n_targets * 32) {
        d_buf.resize(n_targets * 32);
    }
    u32* d_out = d_buf.data();
    plan.target_u_bits.resize(n_targets * words);
    with_words([&](auto nw) {
        for (std::size_t j = 0; j < n_targets; ++j) {
            const u32 isi = targets[j];
            u64* const u_out = plan.target_u_bits.data() + j * words;
            if (isi < p.k_prime) {
                // A source ISI's row is among the shared rows (absent or not).
                reduce_binary_row(nw, p.s + isi, UINT32_MAX, u_out, d_out);
            } else {
                u32 lt_buf[32];
                u32 pi_buf[4];
                const auto [d, d1] = lt_rows_.columns(isi, lt_buf, pi_buf);
                reduce_columns(nw, lt_buf, lt_buf + d, pi_buf, pi_buf + d1, UINT32_MAX, u_out, d_out);
            }
            plan.target_d_start[j] = static_cast<u32>(d_out - d_buf.data());
        }
    });
    plan.target_d_cols.assign(d_buf.data(), d_out);
}

// What a plan without targets keeps for forward_expansion, and what every
// plan says about itself.
void Planner::finish() {
    SolvePlan& plan = *plan_;
    plan.u_words = words_;
    if (!targets_) {
        const std::vector<u64>& u_bits = ws_.u_bits;
        plan.pivot_u_bits.assign(u_bits.begin(), u_bits.begin() + static_cast<std::ptrdiff_t>(n_pivots_) * words_);
        plan.pivot_of_col = ws_.pivot_of_col;
        plan.inactive_index = ws_.inactive_index;
    }
    plan.params = p_;
    plan.input_count = static_cast<u32>(isis_.size());
}

} // namespace
} // namespace net::fec::detail

namespace net::fec {

std::shared_ptr<const SolvePlan> plan_solve(const BlockParams& p, const std::vector<u32>& isis,
                                           const std::vector<u32>* targets) {
    if (static_cast<u32>(isis.size()) < p.k_prime) {
        return nullptr;
    }
    return detail::Planner(p, isis, targets).run();
}

} // namespace net::fec
