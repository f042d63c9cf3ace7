#include "net/fec/raptorq.h"

#include "net/fec/gf256.h"
#include "net/fec/raptorq_tables.h"
#include "utils/kavo_assert.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

namespace net::fec {
namespace {

u32 rand_value(u32 y, u32 i, u32 m) {
    const u32 x0 = (y + i) & 0xFF;
    const u32 x1 = ((y >> 8) + i) & 0xFF;
    const u32 x2 = ((y >> 16) + i) & 0xFF;
    const u32 x3 = ((y >> 24) + i) & 0xFF;
    return (kRandV0[x0] ^ kRandV1[x1] ^ kRandV2[x2] ^ kRandV3[x3]) % m;
}

u32 degree(u32 v, u32 w) {
    u32 d = 1;
    while (d < 30 && v >= kDegreeDistribution[d]) {
        ++d;
    }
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

// Sorts and cancels pairs: a binary row holding a column twice holds it zero times.
void canonicalise(std::vector<u32>& cols) {
    std::sort(cols.begin(), cols.end());
    std::size_t out = 0;
    for (std::size_t i = 0; i < cols.size();) {
        if (i + 1 < cols.size() && cols[i] == cols[i + 1]) {
            i += 2;
            continue;
        }
        cols[out++] = cols[i++];
    }
    cols.resize(out);
}

// Sparse binary rows in compressed form.
struct SparseRows {
    std::vector<u32> start{0};
    std::vector<u32> cols;

    void push(const std::vector<u32>& row) {
        cols.insert(cols.end(), row.begin(), row.end());
        start.push_back(static_cast<u32>(cols.size()));
    }
    std::size_t size() const { return start.size() - 1; }
    const u32* begin(std::size_t r) const { return cols.data() + start[r]; }
    const u32* end(std::size_t r) const { return cols.data() + start[r + 1]; }
};

// The two rows of MT holding a one in column j < K' + S - 1 (RFC 6330 section 5.3.3.3).
u32 hdpc_row_a(const BlockParams& p, u32 j) {
    return rand_value(j + 1, 6, p.h);
}
u32 hdpc_row_b(const BlockParams& p, u32 j, u32 a) {
    return (a + rand_value(j + 1, 7, p.h - 1) + 1) % p.h;
}

// The H × (K' + S) block of the HDPC rows (RFC 6330 section 5.3.3.3): row h is
// the product of MT's row h with GAMMA, evaluated from the last column back as
// g[j] = MT[h][j] + alpha * g[j + 1].
std::vector<u8> hdpc_matrix(const BlockParams& p) {
    const u32 n = p.k_prime + p.s;
    std::vector<u8> mt(static_cast<std::size_t>(p.h) * n, 0);
    for (u32 j = 0; j + 1 < n; ++j) {
        const u32 r1 = hdpc_row_a(p, j);
        const u32 r2 = hdpc_row_b(p, j, r1);
        mt[static_cast<std::size_t>(r1) * n + j] = 1;
        mt[static_cast<std::size_t>(r2) * n + j] = 1;
    }
    for (u32 h = 0; h < p.h; ++h) {
        mt[static_cast<std::size_t>(h) * n + n - 1] = gf256::alpha_pow(h);
    }
    std::vector<u8> g(mt.size());
    for (u32 h = 0; h < p.h; ++h) {
        u8* row = g.data() + static_cast<std::size_t>(h) * n;
        const u8* m = mt.data() + static_cast<std::size_t>(h) * n;
        u8 acc = 0;
        for (u32 j = n; j-- > 0;) {
            acc = static_cast<u8>(m[j] ^ gf256::mul(2, acc));
            row[j] = acc;
        }
    }
    return g;
}

// The HDPC block depends on K' only; keep the last few per thread.
const std::vector<u8>& cached_hdpc_matrix(const BlockParams& p) {
    struct Entry {
        u32 k_prime;
        std::vector<u8> g;
    };
    thread_local std::vector<Entry> cache;
    for (const Entry& e : cache) {
        if (e.k_prime == p.k_prime) {
            return e.g;
        }
    }
    if (cache.size() >= 4) {
        cache.erase(cache.begin());
    }
    cache.push_back({p.k_prime, hdpc_matrix(p)});
    return cache.back().g;
}

} // namespace

namespace detail {

std::vector<u8> BufferPool::take(std::size_t n) {
    std::vector<u8> v;
    for (std::size_t i = 0; i < free_.size(); ++i) {
        if (free_[i].capacity() >= n) {
            v = std::move(free_[i]);
            free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    v.assign(n, 0);
    return v;
}

void BufferPool::give(std::vector<u8>&& v) {
    if (v.capacity() == 0) {
        return;
    }
    if (free_.size() >= kMaxKept) {
        free_.erase(free_.begin()); // drop the oldest
    }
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

Tuple make_tuple(const BlockParams& p, u32 x) {
    u32 a_mul = 53591 + p.j * 997;
    if (a_mul % 2 == 0) {
        ++a_mul;
    }
    const u32 b_add = 10267 * (p.j + 1);
    const u32 y = b_add + x * a_mul; // mod 2^32
    const u32 v = rand_value(y, 0, 1u << 20);
    Tuple t;
    t.d = degree(v, p.w);
    t.a = 1 + rand_value(y, 1, p.w - 1);
    t.b = rand_value(y, 2, p.w);
    t.d1 = t.d < 4 ? 2 + rand_value(x, 3, 2) : 2;
    t.a1 = 1 + rand_value(x, 4, p.p1 - 1);
    t.b1 = rand_value(x, 5, p.p1);
    return t;
}

void lt_columns(const BlockParams& p, u32 isi, std::vector<u32>& out) {
    out.clear();
    const Tuple t = make_tuple(p, isi);
    u32 b = t.b;
    out.push_back(b);
    for (u32 j = 1; j < t.d; ++j) {
        b = (b + t.a) % p.w;
        out.push_back(b);
    }
    u32 b1 = t.b1;
    while (b1 >= p.p) {
        b1 = (b1 + t.a1) % p.p1;
    }
    out.push_back(p.w + b1);
    for (u32 j = 1; j < t.d1; ++j) {
        b1 = (b1 + t.a1) % p.p1;
        while (b1 >= p.p) {
            b1 = (b1 + t.a1) % p.p1;
        }
        out.push_back(p.w + b1);
    }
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
// Phase 2: compute D(r_k) and the binary vector U(r_k) in pivot order; reduce
// the unused binary rows and the HDPC rows to equations over u.
// Phase 3: dense Gauss-Jordan elimination over GF(256) solves u.
// Phase 4: C[c_k] += U(r_k) · u.
bool solve_intermediate_symbols(const BlockParams& p, const std::vector<u32>& isis,
                                const std::vector<const u8*>& symbols, std::size_t t, u8* c_out) {
    KAVO_ASSERT(isis.size() == symbols.size());
    const u32 n_lt = static_cast<u32>(isis.size());
    if (n_lt < p.k_prime) {
        return false;
    }
    const u32 w = p.w;
    const u32 l = p.l;

    // Binary rows: 0..S-1 LDPC, S.. LT. Active part (< W) and PI part (>= W).
    SparseRows act;
    SparseRows pi;
    {
        std::vector<std::vector<u32>> ldpc(p.s);
        for (u32 i = 0; i < p.b; ++i) {
            const u32 a = 1 + i / p.s;
            u32 b = i % p.s;
            ldpc[b].push_back(i);
            b = (b + a) % p.s;
            ldpc[b].push_back(i);
            b = (b + a) % p.s;
            ldpc[b].push_back(i);
        }
        std::vector<u32> pi_row;
        for (u32 i = 0; i < p.s; ++i) {
            ldpc[i].push_back(p.b + i);
            canonicalise(ldpc[i]);
            act.push(ldpc[i]);
            pi_row.assign({w + i % p.p, w + (i + 1) % p.p});
            canonicalise(pi_row);
            pi.push(pi_row);
        }
        std::vector<u32> cols;
        std::vector<u32> a_part;
        std::vector<u32> p_part;
        for (u32 r = 0; r < n_lt; ++r) {
            lt_columns(p, isis[r], cols);
            a_part.clear();
            p_part.clear();
            for (u32 c : cols) {
                (c < w ? a_part : p_part).push_back(c);
            }
            canonicalise(a_part);
            canonicalise(p_part);
            act.push(a_part);
            pi.push(p_part);
        }
    }
    const u32 n_rows = static_cast<u32>(act.size());
    auto row_symbol = [&](u32 r) -> const u8* {
        return r < p.s ? nullptr : symbols[r - p.s];
    };

    // Column -> rows index over the active part.
    std::vector<u32> col_start(w + 1, 0);
    for (u32 c : act.cols) {
        ++col_start[c + 1];
    }
    for (u32 c = 0; c < w; ++c) {
        col_start[c + 1] += col_start[c];
    }
    std::vector<u32> col_rows(act.cols.size());
    {
        std::vector<u32> fill(col_start.begin(), col_start.end() - 1);
        for (u32 r = 0; r < n_rows; ++r) {
            for (const u32* it = act.begin(r); it != act.end(r); ++it) {
                col_rows[fill[*it]++] = r;
            }
        }
    }

    // ---- Phase 1 ----
    enum : u8 { kActive = 0, kPivoted = 1, kInactive = 2 };
    std::vector<u8> col_state(w, kActive);
    std::vector<u32> inactive_index(l, UINT32_MAX);
    std::vector<u32> inactive_cols;
    inactive_cols.reserve(p.p + 64);
    for (u32 c = w; c < l; ++c) {
        inactive_index[c] = static_cast<u32>(inactive_cols.size());
        inactive_cols.push_back(c);
    }
    std::vector<u32> row_degree(n_rows);
    for (u32 r = 0; r < n_rows; ++r) {
        row_degree[r] = static_cast<u32>(act.end(r) - act.begin(r));
    }
    std::vector<u8> row_used(n_rows, 0);
    std::vector<u32> pivot_row;
    std::vector<u32> pivot_col;
    pivot_row.reserve(w);
    pivot_col.reserve(w);
    std::vector<u32> queue;
    for (u32 r = 0; r < n_rows; ++r) {
        if (row_degree[r] == 1) {
            queue.push_back(r);
        }
    }
    u32 resolved = 0;
    auto remove_column = [&](u32 c) {
        ++resolved;
        for (u32 i = col_start[c]; i < col_start[c + 1]; ++i) {
            const u32 r = col_rows[i];
            if (!row_used[r] && --row_degree[r] == 1) {
                queue.push_back(r);
            }
        }
    };
    std::vector<u32> candidates;
    while (resolved < w) {
        if (!queue.empty()) {
            const u32 r = queue.back();
            queue.pop_back();
            if (row_used[r] || row_degree[r] != 1) {
                continue;
            }
            u32 c = UINT32_MAX;
            for (const u32* it = act.begin(r); it != act.end(r); ++it) {
                if (col_state[*it] == kActive) {
                    c = *it;
                    break;
                }
            }
            KAVO_ASSERT(c != UINT32_MAX);
            row_used[r] = 1;
            col_state[c] = kPivoted;
            pivot_row.push_back(r);
            pivot_col.push_back(c);
            remove_column(c);
            continue;
        }
        // Stuck: take a row of smallest active degree >= 2.
        u32 best = UINT32_MAX;
        u32 best_degree = UINT32_MAX;
        for (u32 r = 0; r < n_rows; ++r) {
            if (!row_used[r] && row_degree[r] >= 2 && row_degree[r] < best_degree) {
                best_degree = row_degree[r];
                best = r;
                if (best_degree == 2) {
                    break;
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
                const u32 nx = col_start[x + 1] - col_start[x];
                const u32 ny = col_start[y + 1] - col_start[y];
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
    std::vector<u64> u_bits(static_cast<std::size_t>(n_pivots) * words, 0);
    std::vector<u32> pivot_of_col(w, UINT32_MAX);
    for (u32 k = 0; k < n_pivots; ++k) {
        pivot_of_col[pivot_col[k]] = k;
    }
    auto c_sym = [&](u32 c) {
        return c_out + static_cast<std::size_t>(c) * t;
    };

    // Reduces binary row r to D (into `sym`) and U (into `bits`), skipping column `skip`.
    auto reduce_binary_row = [&](u32 r, u32 skip, u8* sym, u64* bits) {
        const u8* d0 = row_symbol(r);
        if (d0) {
            std::memcpy(sym, d0, t);
        } else {
            std::memset(sym, 0, t);
        }
        for (const u32* it = act.begin(r); it != act.end(r); ++it) {
            const u32 c = *it;
            if (c == skip) {
                continue;
            }
            if (col_state[c] == kPivoted) {
                const u32 j = pivot_of_col[c];
                gf256::add_assign(sym, c_sym(c), t);
                const u64* src = u_bits.data() + static_cast<std::size_t>(j) * words;
                for (u32 x = 0; x < words; ++x) {
                    bits[x] ^= src[x];
                }
            } else {
                const u32 i = inactive_index[c];
                bits[i / 64] ^= u64{1} << (i % 64);
            }
        }
        for (const u32* it = pi.begin(r); it != pi.end(r); ++it) {
            const u32 i = inactive_index[*it];
            bits[i / 64] ^= u64{1} << (i % 64);
        }
    };
    for (u32 k = 0; k < n_pivots; ++k) {
        reduce_binary_row(pivot_row[k], pivot_col[k], c_sym(pivot_col[k]),
                          u_bits.data() + static_cast<std::size_t>(k) * words);
    }

    // Dense system over u: unused binary rows, then the HDPC rows.
    std::vector<u32> leftover;
    for (u32 r = 0; r < n_rows; ++r) {
        if (!row_used[r]) {
            leftover.push_back(r);
        }
    }
    const u32 n_dense = static_cast<u32>(leftover.size()) + p.h;
    if (n_dense < n_inactive) {
        return false;
    }
    detail::BufferPool& pool = detail::thread_buffer_pool();
    detail::PooledBuffer dense_buf(pool, static_cast<std::size_t>(n_dense) * n_inactive);
    detail::PooledBuffer dense_sym_buf(pool, static_cast<std::size_t>(n_dense) * t);
    std::vector<u8>& dense = dense_buf.bytes;
    std::vector<u8>& dense_sym = dense_sym_buf.bytes;
    {
        std::vector<u64> bits(words);
        for (u32 q = 0; q < leftover.size(); ++q) {
            std::fill(bits.begin(), bits.end(), 0);
            reduce_binary_row(leftover[q], UINT32_MAX, dense_sym.data() + static_cast<std::size_t>(q) * t,
                              bits.data());
            u8* row = dense.data() + static_cast<std::size_t>(q) * n_inactive;
            for (u32 i = 0; i < n_inactive; ++i) {
                row[i] = static_cast<u8>((bits[i / 64] >> (i % 64)) & 1);
            }
        }
        const std::vector<u8>& g = cached_hdpc_matrix(p);
        const u32 gn = p.k_prime + p.s;
        for (u32 h = 0; h < p.h; ++h) {
            const u32 q = static_cast<u32>(leftover.size()) + h;
            u8* row = dense.data() + static_cast<std::size_t>(q) * n_inactive;
            const u8* grow = g.data() + static_cast<std::size_t>(h) * gn;
            for (u32 c = 0; c < gn; ++c) {
                const u8 coef = grow[c];
                if (coef == 0) {
                    continue;
                }
                if (c < w && col_state[c] == kPivoted) {
                    const u64* src = u_bits.data() + static_cast<std::size_t>(pivot_of_col[c]) * words;
                    for (u32 x = 0; x < words; ++x) {
                        u64 v = src[x];
                        while (v) {
                            const u32 i = x * 64 + static_cast<u32>(std::countr_zero(v));
                            v &= v - 1;
                            row[i] ^= coef;
                        }
                    }
                } else {
                    row[inactive_index[c]] ^= coef;
                }
            }
            row[inactive_index[gn + h]] ^= 1;
        }
        // Symbol side of the HDPC rows, sum over pivoted columns c of
        // G[h][c] * D(c). With G = MT * GAMMA this is sum_k MT[h][k] * S_k,
        // S_k = alpha * S_{k-1} + D(k) (D = 0 for inactive columns): one
        // running accumulator instead of H multiply-adds per column.
        {
            const BlockParams& bp = p;
            detail::PooledBuffer acc_buf(pool, t);
            u8* acc = acc_buf.bytes.data();
            const u32 base = static_cast<u32>(leftover.size());
            auto hdpc_sym = [&](u32 h) {
                return dense_sym.data() + static_cast<std::size_t>(base + h) * t;
            };
            for (u32 k = 0; k < gn; ++k) {
                gf256::mul_assign(acc, 2, t);
                if (k < w && col_state[k] == kPivoted) {
                    gf256::add_assign(acc, c_sym(k), t);
                }
                if (k + 1 < gn) {
                    const u32 r1 = hdpc_row_a(bp, k);
                    const u32 r2 = hdpc_row_b(bp, k, r1);
                    gf256::add_assign(hdpc_sym(r1), acc, t);
                    if (r2 != r1) {
                        gf256::add_assign(hdpc_sym(r2), acc, t);
                    }
                } else {
                    for (u32 h = 0; h < bp.h; ++h) {
                        gf256::mul_add_assign(hdpc_sym(h), acc, gf256::alpha_pow(h), t);
                    }
                }
            }
        }
    }

    // ---- Phase 3: Gauss-Jordan over GF(256) ----
    std::vector<u32> order(n_dense);
    for (u32 q = 0; q < n_dense; ++q) {
        order[q] = q;
    }
    auto drow = [&](u32 q) {
        return dense.data() + static_cast<std::size_t>(order[q]) * n_inactive;
    };
    auto dsym = [&](u32 q) {
        return dense_sym.data() + static_cast<std::size_t>(order[q]) * t;
    };
    for (u32 i = 0; i < n_inactive; ++i) {
        u32 piv = UINT32_MAX;
        for (u32 q = i; q < n_dense; ++q) {
            if (drow(q)[i] != 0) {
                piv = q;
                break;
            }
        }
        if (piv == UINT32_MAX) {
            return false;
        }
        std::swap(order[i], order[piv]);
        u8* prow = drow(i);
        u8* psym = dsym(i);
        if (prow[i] != 1) {
            const u8 s = gf256::inv(prow[i]);
            gf256::mul_assign(prow + i, s, n_inactive - i);
            gf256::mul_assign(psym, s, t);
        }
        for (u32 q = 0; q < n_dense; ++q) {
            if (q == i) {
                continue;
            }
            u8* qrow = drow(q);
            const u8 f = qrow[i];
            if (f == 0) {
                continue;
            }
            gf256::mul_add_assign(qrow + i, prow + i, f, n_inactive - i);
            gf256::mul_add_assign(dsym(q), psym, f, t);
        }
    }
    for (u32 i = 0; i < n_inactive; ++i) {
        std::memcpy(c_sym(inactive_cols[i]), dsym(i), t);
    }

    // ---- Phase 4 ----
    for (u32 k = 0; k < n_pivots; ++k) {
        u8* sym = c_sym(pivot_col[k]);
        const u64* bits = u_bits.data() + static_cast<std::size_t>(k) * words;
        for (u32 x = 0; x < words; ++x) {
            u64 v = bits[x];
            while (v) {
                const u32 i = x * 64 + static_cast<u32>(std::countr_zero(v));
                v &= v - 1;
                gf256::add_assign(sym, c_sym(inactive_cols[i]), t);
            }
        }
    }
    return true;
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
    std::vector<u32> isis(params_.k_prime);
    std::vector<const u8*> syms(params_.k_prime);
    for (u32 i = 0; i < params_.k_prime; ++i) {
        isis[i] = i;
        syms[i] = source_symbol(i);
    }
    intermediate_ = detail::thread_buffer_pool().take(static_cast<std::size_t>(params_.l) * symbol_size);
    // The source rows of every K' are known to determine C.
    KAVO_ASSERT(solve_intermediate_symbols(params_, isis, syms, symbol_size, intermediate_.data()));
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

void SourceBlockEncoder::symbol(u32 isi, u8* out) const {
    if (isi < params_.k_prime) {
        std::memcpy(out, source_symbol(isi), symbol_size_);
        return;
    }
    lt_columns(params_, isi, columns_);
    std::memcpy(out, intermediate_.data() + static_cast<std::size_t>(columns_[0]) * symbol_size_,
                symbol_size_);
    for (std::size_t i = 1; i < columns_.size(); ++i) {
        gf256::add_assign(out, intermediate_.data() + static_cast<std::size_t>(columns_[i]) * symbol_size_,
                          symbol_size_);
    }
}

// ---------------------------------------------------------------------------

SourceBlockDecoder::SourceBlockDecoder(u32 k, std::size_t symbol_size) : symbol_size_(symbol_size) {
    KAVO_ASSERT(symbol_size > 0);
    KAVO_ASSERT(block_params(k, &params_));
    have_source_.assign(k, 0);
}

bool SourceBlockDecoder::add_symbol(u32 isi, const u8* data, std::size_t len) {
    if (restored_) {
        return true;
    }
    if (len != symbol_size_ || (isi >= params_.k && isi < params_.k_prime)) {
        return false;
    }
    if (isi < params_.k) {
        if (have_source_[isi]) {
            return false;
        }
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
    if (isi < params_.k) {
        have_source_[isi] = 1;
        ++source_received_;
    }
    if (data_.empty()) {
        data_.reserve(static_cast<std::size_t>(params_.k) * symbol_size_);
    }
    isis_.push_back(isi);
    data_.insert(data_.end(), data, data + len);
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

bool SourceBlockDecoder::try_decode() {
    const std::size_t t = symbol_size_;
    block_.assign(static_cast<std::size_t>(params_.k) * t, 0);
    if (source_received_ == params_.k) {
        for (std::size_t i = 0; i < isis_.size(); ++i) {
            if (isis_[i] < params_.k) {
                std::memcpy(block_.data() + static_cast<std::size_t>(isis_[i]) * t, data_.data() + i * t, t);
            }
        }
        restored_ = true;
        data_ = {};
        return true;
    }
    std::vector<u32> isis;
    std::vector<const u8*> syms;
    isis.reserve(isis_.size() + params_.k_prime - params_.k);
    syms.reserve(isis.capacity());
    for (std::size_t i = 0; i < isis_.size(); ++i) {
        isis.push_back(isis_[i]);
        syms.push_back(data_.data() + i * t);
    }
    std::vector<u8> zero(params_.k_prime > params_.k ? t : 0, 0);
    for (u32 isi = params_.k; isi < params_.k_prime; ++isi) {
        isis.push_back(isi);
        syms.push_back(zero.data());
    }
    detail::PooledBuffer c_buf(detail::thread_buffer_pool(), static_cast<std::size_t>(params_.l) * t);
    std::vector<u8>& c = c_buf.bytes;
    if (!solve_intermediate_symbols(params_, isis, syms, t, c.data())) {
        block_.clear();
        return false;
    }
    std::vector<u32> cols;
    for (std::size_t i = 0; i < isis_.size(); ++i) {
        if (isis_[i] < params_.k) {
            std::memcpy(block_.data() + static_cast<std::size_t>(isis_[i]) * t, data_.data() + i * t, t);
        }
    }
    for (u32 isi = 0; isi < params_.k; ++isi) {
        if (have_source_[isi]) {
            continue;
        }
        u8* out = block_.data() + static_cast<std::size_t>(isi) * t;
        lt_columns(params_, isi, cols);
        for (u32 col : cols) {
            gf256::add_assign(out, c.data() + static_cast<std::size_t>(col) * t, t);
        }
    }
    restored_ = true;
    data_ = {};
    return true;
}

} // namespace net::fec
