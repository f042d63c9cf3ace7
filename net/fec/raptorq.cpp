#include "net/fec/raptorq.h"

#include "net/fec/gf256.h"
#include "net/fec/raptorq_rows.h"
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

Tuple make_tuple(const BlockParams& p, u32 x) {
    return detail::LtRowMaker(p).tuple(x);
}

void lt_columns(const BlockParams& p, u32 isi, std::vector<u32>& out) {
    u32 lt[32];
    u32 pi[4];
    const auto [d, d1] = detail::LtRowMaker(p).columns(isi, lt, pi);
    out.assign(lt, lt + d);
    out.insert(out.end(), pi, pi + d1);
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
