// The RaptorQ plan caches: encoding plans by K', decoding plans by loss
// pattern and the rows each K' shares, each bounded and shared by all
// threads (see raptorq.h for what they keep and how much).

#include "net/fec/raptorq.h"
#include "net/fec/raptorq_planner.h"
#include "utils/kavo_assert.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace net::fec {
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
    std::mutex mutex_; // guards entries_, bytes_, clock_, hits_ and misses_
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
PlanLru<u32, detail::BlockRows>& block_rows_cache() {
    static PlanLru<u32, detail::BlockRows> cache(kPlanCacheMaxPlans, std::size_t{32} << 20);
    return cache;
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
    std::mutex seen_mutex; // guards seen and seen_next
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

std::shared_ptr<const detail::BlockRows> detail::block_rows(const BlockParams& p) {
    return block_rows_cache().get(p.k_prime, [&] { return make_block_rows(p); });
}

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

} // namespace net::fec
