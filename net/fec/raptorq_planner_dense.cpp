// The RaptorQ planner's phases 2 and 3 (raptorq_planner_steps.h): the
// pivots' vectors over the inactive columns and the dense system, then that
// system's elimination and what the plan computes at the end.

#include "net/fec/raptorq_planner_steps.h"
#include "utils/kavo_assert.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace net::fec::detail::planning {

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

} // namespace net::fec::detail::planning
