#pragma once
// The RaptorQ planner's parts that its steps share (raptorq_planner.cpp, its
// phase 1 in raptorq_planner_peel.cpp, phases 2 and 3 in
// raptorq_planner_dense.cpp): the views of the binary rows, the per-thread
// working arrays and the Planner whose steps they are. Inside net/fec only.

#include "net/fec/gf256.h"
#include "net/fec/raptorq.h"
#include "net/fec/raptorq_planner.h"
#include "net/fec/raptorq_rows.h"

#include <memory>
#include <type_traits>
#include <vector>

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
namespace net::fec::detail::planning {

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
                   std::vector<u32>& col_rows, std::vector<u32>& fill);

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

PlanWorkspace& thread_plan_workspace();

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

} // namespace net::fec::detail::planning
