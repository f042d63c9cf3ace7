#pragma once
// The schema range of a settings field as a typed pair, read from the
// record's generated field table: the bounds a read of a file clamps the
// field to. Panels take the bounds of their widgets from here, so that what
// a user can enter and what a file may hold stay one range.
//
//   const auto extra = KAVO_FIELD_BOUNDS(Config::ZirodavaBandwidthControlSettings, fec_min_extra_packets);
//   KavoDragInt("Min extra packets", &s.fec_min_extra_packets, 0.01f, extra.low, extra.high, ...);

#include <cstddef>

#include "config/field_descriptor.h"
#include "utils/types.h"

namespace Kavo::Config {

template <typename T>
struct FieldBounds {
    T low;
    T high;
};

// The range of the field at `offset` of the table's record; a field without
// a range is a broken invariant and aborts.
FieldRange field_range(FieldTable table, u64 offset);

template <typename T>
FieldBounds<T> field_bounds(FieldTable table, u64 offset) {
    const FieldRange range = field_range(table, offset);
    return {static_cast<T>(range.low), static_cast<T>(range.high)};
}

} // namespace Kavo::Config

// The bounds of Record::field, of the field's own type.
#define KAVO_FIELD_BOUNDS(Record, field)                                                                           \
    ::Kavo::Config::field_bounds<decltype(Record::field)>(Record::fieldTable(), offsetof(Record, field))
