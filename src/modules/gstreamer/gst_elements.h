#pragma once
// Walking the elements of a bin.

#include <gst/gst.h>

#include <functional>

namespace Kavo {

// Calls `visit` for each element `it` yields, starting over when the bin
// changes meanwhile, until the end or until `visit` returns false; frees `it`.
inline void for_each_element(GstIterator* it, const std::function<bool(GstElement*)>& visit) {
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK:
            done = !visit(GST_ELEMENT(g_value_get_object(&item)));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC: gst_iterator_resync(it); break;
        default: done = true; break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

} // namespace Kavo
