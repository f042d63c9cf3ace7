// The RaptorQ planner's phase 1 (raptorq_planner_steps.h): peeling the
// binary rows over the active columns, inactivating where none has one
// active column left.

#include "net/fec/raptorq_planner_steps.h"
#include "utils/kavo_assert.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace net::fec::detail::planning {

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

} // namespace net::fec::detail::planning
