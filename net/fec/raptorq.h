#pragma once
// RaptorQ source-block code (RFC 6330): the parameters of an extended source
// block, the intermediate-symbol solver and the per-block encoder and decoder.
// Symbols are addressed by their internal symbol index (ISI): 0..K-1 source,
// K..K'-1 padding (always zero, never sent), K' and up repair.

#include "utils/types.h"

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace net::fec {

namespace detail {
// std::allocator that leaves elements grown by resize() uninitialised: a
// restored block is written whole (received symbols copied in, missing ones
// solved in place), so zero-filling it first is wasted work.
template <class T>
struct UninitAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() noexcept = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
} // namespace detail

// Bytes of a restored block or object: std::vector<u8> whose resize() does not zero.
using Bytes = std::vector<u8, detail::UninitAllocator<u8>>;
namespace detail {
// The same bytes as in a plain vector (found by argument-dependent lookup through the allocator).
inline bool operator==(const Bytes& a, const std::vector<u8>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}
} // namespace detail

// Everything about one extended source block that follows from K alone.
struct BlockParams {
    u32 k = 0;       // source symbols
    u32 k_prime = 0; // extended source symbols K' (smallest table entry >= K)
    u32 j = 0;       // systematic index J(K')
    u32 s = 0;       // LDPC symbols
    u32 h = 0;       // HDPC symbols
    u32 w = 0;       // LT symbols
    u32 l = 0;       // intermediate symbols K' + S + H
    u32 p = 0;       // permanently inactivated symbols L - W
    u32 p1 = 0;      // smallest prime >= P
    u32 b = 0;       // W - S
};

// Parameters for K source symbols; false when K is 0 or above 56403.
bool block_params(u32 k, BlockParams* out);

// The smallest K' of the systematic index table not below k (0 when k > 56403).
u32 extended_block_size(u32 k);

// The LT encoding tuple of RFC 6330 section 5.3.5.4.
struct Tuple {
    u32 d, a, b, d1, a1, b1;
};
Tuple make_tuple(const BlockParams& p, u32 isi);

// Intermediate-symbol columns that the encoding symbol of `isi` sums (no
// duplicates). `out` is cleared first.
void lt_columns(const BlockParams& p, u32 isi, std::vector<u32>& out);

// How the intermediate symbols follow from one set of given ISIs: the
// elimination done once on the structure of the constraint matrix, kept as the
// symbol operations it implies. Depends on K' and the ISIs only, so the plan of
// the source ISIs 0..K'-1 serves every block of that extended size.
struct SolvePlan {
    static constexpr u32 kNoInput = UINT32_MAX; // a constraint row (zero symbol)
    struct DenseOp {
        u32 dst, src; // rows of the dense system; dst == src scales dst by coef
        u8 coef;
    };

    BlockParams params;
    u32 input_count = 0; // the ISIs the plan was made for
    u32 n_dense = 0;     // rows of the dense system
    // Pivots in order: column, input symbol, and (as ends of ranges in one
    // array) the pivoted columns summed for D and all columns summed for C.
    std::vector<u32> pivot_col, pivot_input;
    std::vector<u32> d_start, d_cols;
    std::vector<u32> f_start, f_cols;
    // Right-hand sides of the binary rows of the dense system.
    std::vector<u32> left_input, left_start, left_cols;
    // Per column of the HDPC part: pivoted or not, and its two MT rows.
    std::vector<u8> hdpc_pivoted;
    std::vector<u32> hdpc_rows;
    std::vector<DenseOp> dense_ops;
    std::vector<u32> inactive_cols; // inactive column i is solved in dense row solution_row[i]
    std::vector<u32> solution_row;
    // 64-bit words of a vector over the inactive columns (bit i: inactive column i).
    u32 u_words = 0;
    // Plans for given target ISIs instead of C (no back-substitution): per
    // target, the pivoted columns whose D it sums, and the inactive values
    // it sums (u_words words a target).
    std::vector<u32> target_d_start, target_d_cols;
    std::vector<u64> target_u_bits;
    // Plans without targets keep how each column follows from a forward pass
    // (forward_expansion): a pivoted column's C is its D plus the inactive
    // values in its pivot's U (u_words words per pivot).
    std::vector<u64> pivot_u_bits;
    std::vector<u32> pivot_of_col;   // per column below W: its pivot, or kNoInput
    std::vector<u32> inactive_index; // per column: its inactive index, or kNoInput

    std::size_t bytes() const; // memory held
};

// The plan for these ISIs (one per given symbol, padding ISIs included);
// nothing when they do not determine C (rank deficient). With `targets`, the
// plan computes the symbols of those ISIs rather than C (what a decoder needs:
// its missing source symbols), which saves the back-substitution.
std::shared_ptr<const SolvePlan> plan_solve(const BlockParams& p, const std::vector<u32>& isis,
                                           const std::vector<u32>* targets = nullptr);
// Runs a plan on the symbols of its ISIs, in the same order; a null symbol
// stands for zeros. `c_out` (L × symbol_size bytes) receives C, or is scratch
// space when the plan has targets, whose symbols go to target_out[j].
void apply_plan(const SolvePlan& plan, const std::vector<const u8*>& symbols, std::size_t symbol_size,
                u8* c_out, u8* const* target_out = nullptr);

// The forward half of apply_plan, without back-substitution: each pivoted
// column's D into `c_out` (L × symbol_size bytes) and the solved dense system
// into `dense_out` (n_dense × symbol_size bytes; inactive column i in row
// solution_row[i]). Any encoding symbol then follows from forward_expansion.
void apply_forward(const SolvePlan& plan, const std::vector<const u8*>& symbols, std::size_t symbol_size,
                   u8* c_out, u8* dense_out);
// The symbol of `isi` after apply_forward of a plan without targets: the sum of
// the columns `d_cols` of c_out and the rows `dense_rows` of dense_out. Both
// are cleared first.
void forward_expansion(const SolvePlan& plan, u32 isi, std::vector<u32>& d_cols, std::vector<u32>& dense_rows);

// Solves the intermediate symbols C[0..L) (L × symbol_size bytes in `c_out`)
// from the S + H constraint rows and one row per given symbol. `isis[i]` is the
// ISI of `symbols[i]`; padding ISIs must be included with zero (or null)
// symbols. Returns false when the received set does not determine C (rank deficient).
bool solve_intermediate_symbols(const BlockParams& p, const std::vector<u32>& isis,
                                const std::vector<const u8*>& symbols, std::size_t symbol_size, u8* c_out);

// The plan of the source ISIs 0..K'-1 for this K', from a bounded cache shared
// by all threads (frame sizes repeat, and the elimination is most of an encode).
std::shared_ptr<const SolvePlan> encoding_plan(const BlockParams& p);

struct PlanCacheStats {
    std::size_t plans = 0;
    std::size_t bytes = 0;
    u64 hits = 0;
    u64 misses = 0;
};
PlanCacheStats encoding_plan_cache_stats();
// Drops every cached plan (the next encode of each K' plans afresh).
void clear_encoding_plan_cache();
// Most plans and bytes the cache keeps (the least recently used go first).
inline constexpr std::size_t kPlanCacheMaxPlans = 32;
inline constexpr std::size_t kPlanCacheMaxBytes = std::size_t{64} << 20;

// The plan a decoder of K source symbols runs when the source ISIs `missing`
// (ascending) are lost and the repair ISIs `repairs` (ascending) arrived: its
// targets are the missing symbols, its inputs the symbols of
// decoding_plan_isis (received source ISIs ascending, padding, then the
// repairs). Nothing when they do not determine the block. Plans are kept in a
// bounded cache shared by all threads: a loss pattern that repeats from block
// to block (one link of a bond losing its share, a fixed overflow interval) is
// planned once. With `only_if_repeated`, a pattern neither cached nor seen
// lately gives nothing and is remembered (the caller has a cheaper way for
// one-off patterns).
std::shared_ptr<const SolvePlan> decoding_plan(const BlockParams& p, const std::vector<u32>& missing,
                                               const std::vector<u32>& repairs, bool only_if_repeated = false);
std::vector<u32> decoding_plan_isis(const BlockParams& p, const std::vector<u32>& missing,
                                    const std::vector<u32>& repairs);
PlanCacheStats decoding_plan_cache_stats();
void clear_decoding_plan_cache();
// Decoding plans are larger than encoding plans (a target's sums are spelled
// out) and a pattern repeats less often than a frame size.
inline constexpr std::size_t kDecodePlanCacheMaxPlans = 32;
inline constexpr std::size_t kDecodePlanCacheMaxBytes = std::size_t{32} << 20;

namespace detail {
// Recycles the large per-call buffers of one thread: fresh pages from the
// allocator cost a page fault each, which would dominate small blocks.
class BufferPool {
public:
    std::vector<u8> take(std::size_t n, bool zero = true); // n bytes, zero unless asked not to
    void give(std::vector<u8>&& v);

private:
    static constexpr std::size_t kMaxKept = 6;
    static constexpr std::size_t kMaxKeptBytes = std::size_t{64} << 20; // in all
    std::vector<std::vector<u8>> free_;
    std::size_t kept_bytes_ = 0;
};
BufferPool& thread_buffer_pool();

struct PooledBuffer {
    PooledBuffer(BufferPool& pool, std::size_t n, bool zero = true) : pool(pool), bytes(pool.take(n, zero)) {}
    ~PooledBuffer() { pool.give(std::move(bytes)); }
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;
    BufferPool& pool;
    std::vector<u8> bytes;
};
} // namespace detail

// Encoder of one source block: computes the intermediate symbols once, then
// produces any encoding symbol.
class SourceBlockEncoder {
public:
    // `data` holds `len` <= K × symbol_size bytes of the block (the rest of the
    // last symbol is taken as zero); K = ceil(len / symbol_size) unless `k` > 0.
    // `data` must outlive the encoder (source symbols are read from it).
    SourceBlockEncoder(const u8* data, std::size_t len, std::size_t symbol_size, u32 k = 0);
    ~SourceBlockEncoder();
    SourceBlockEncoder(const SourceBlockEncoder&) = delete;
    SourceBlockEncoder& operator=(const SourceBlockEncoder&) = delete;

    const BlockParams& params() const { return params_; }
    std::size_t symbol_size() const { return symbol_size_; }
    // Writes the symbol of `isi` (source, padding or repair) to `out`.
    void symbol(u32 isi, u8* out) const;

private:
    const u8* source_symbol(u32 isi) const;

    BlockParams params_;
    std::size_t symbol_size_;
    const u8* data_;
    std::size_t len_;
    std::vector<u8> tail_;         // last source symbol, zero padded
    std::vector<u8> zero_;         // padding symbol
    std::vector<u8> intermediate_; // L symbols
    mutable std::vector<u32> columns_;
};

// Decoder of one source block in ISI space. Keeps at most a bounded number of
// received symbols; memory follows the symbols that arrived: they are kept in
// chunks of at most what arrived so far until half the block has arrived, then
// source symbols go straight to their place in the block.
class SourceBlockDecoder {
public:
    SourceBlockDecoder(u32 k, std::size_t symbol_size);

    const BlockParams& params() const { return params_; }
    // Adds the symbol of `isi` (`len` must equal the symbol size; padding ISIs
    // and repeats are ignored). Returns true once the block is restored.
    bool add_symbol(u32 isi, const u8* data, std::size_t len);
    bool restored() const { return restored_; }
    // K × symbol_size bytes once restored.
    const Bytes& block() const { return block_; }
    Bytes take_block() { return std::move(block_); }
    u32 received_count() const { return static_cast<u32>(isis_.size()); }
    // Bytes held for received symbols, the block once allocated included (0 once restored).
    std::size_t buffered_bytes() const { return allocated_bytes_; }

    // Received symbols kept beyond K before new ones are refused; decoding with
    // this much overhead fails with probability far below 1e-100.
    static constexpr u32 kMaxExtraSymbols = 64;
    static constexpr u32 kMaxChunkSymbols = 64;
    // Most missing source symbols restored from the cached encoding plan; with
    // more, the decoder plans for the symbols it received. The correction
    // grows with the square of the missing count, a plan with the block: the
    // limit is a quarter of K, at least kMinCorrectedSymbols and at most
    // kMaxCorrectedSymbols (with 1280-byte symbols correcting 3 missing of 10
    // and 20 of 100 beat planning, planning beat correcting 30 of 100 and 100
    // of 1000).
    static constexpr std::size_t kMinCorrectedSymbols = 8;
    static constexpr std::size_t kMaxCorrectedSymbols = 32;
    static constexpr std::size_t corrected_symbols_limit(u32 k) {
        return std::clamp<std::size_t>(k / 4, kMinCorrectedSymbols, kMaxCorrectedSymbols);
    }

private:
    bool try_decode();
    // Restores the missing source symbols into `out` from the cached plan of the source ISIs.
    bool solve_missing_with_encoding_plan(const std::vector<u32>& missing, const std::vector<u8*>& out);
    u8* store_symbol(const u8* data);
    void start_block();
    void release_received();

    BlockParams params_;
    std::size_t symbol_size_;
    bool restored_ = false;
    u32 source_received_ = 0;
    std::vector<u32> isis_;          // in arrival order
    std::vector<const u8*> symbols_; // the symbol of isis_[i], in chunks_
    std::vector<std::unique_ptr<u8[]>> chunks_;
    u8* chunk_next_ = nullptr;
    u32 chunk_free_ = 0;
    std::size_t allocated_bytes_ = 0;
    std::vector<u8> have_source_; // one flag per source ISI, from the first source symbol
    std::vector<u32> repair_isis_sorted_;
    Bytes block_; // allocated once half the block has arrived, not zeroed: every byte is written
};

} // namespace net::fec
