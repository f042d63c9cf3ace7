#include "config/field_bounds.h"

#include "utils/kavo_assert.h"

namespace Kavo::Config {

FieldRange field_range(FieldTable table, u64 offset) {
    for (i32 i = 0; i < table.count; ++i) {
        if (table.fields[i].offset == offset && table.fields[i].range.set) {
            return table.fields[i].range;
        }
    }
    KAVO_ASSERT(false && "the field has no range in its schema");
    return {};
}

} // namespace Kavo::Config
