// The RaptorQ planner: from the ISIs of the given symbols, the elimination
// that solves for the intermediate symbols, recorded as a plan of symbol
// operations (see raptorq.h); the rows every plan of one K' shares.

#include "net/fec/raptorq_planner_steps.h"
#include "utils/kavo_assert.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace net::fec::detail {

using namespace planning;

namespace {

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

} // namespace

namespace planning {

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


PlanWorkspace& thread_plan_workspace() {
    thread_local PlanWorkspace ws;
    return ws;
}

} // namespace planning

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

namespace planning {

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

} // namespace planning
} // namespace net::fec::detail

namespace net::fec {

std::shared_ptr<const SolvePlan> plan_solve(const BlockParams& p, const std::vector<u32>& isis,
                                           const std::vector<u32>* targets) {
    if (static_cast<u32>(isis.size()) < p.k_prime) {
        return nullptr;
    }
    return detail::planning::Planner(p, isis, targets).run();
}

} // namespace net::fec
