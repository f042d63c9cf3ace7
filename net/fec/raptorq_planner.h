#pragma once
// What the RaptorQ planner keeps of one K' between its plans (the rows every
// plan of that K' shares), apart from the planner itself so that the plan
// caches, which keep those rows beside the plans, can make and hold them.

#include "net/fec/raptorq.h"
#include "net/fec/raptorq_rows.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace net::fec::detail {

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

// The rows of this K', made afresh (make_block_rows) or from a bounded cache
// shared by all threads (block_rows).
std::shared_ptr<const BlockRows> make_block_rows(const BlockParams& p);
std::shared_ptr<const BlockRows> block_rows(const BlockParams& p);

} // namespace net::fec::detail
