/*
 * Walks settings records through their field tables and uses that walk to collect, replace and
 * remap UUIDs. The walk descends into structs, vectors and options and calls a visitor on the
 * remaining fields, with state passed through a context pointer. Regeneration writes old and new
 * pairs that remapping consumes, so it has to run first for references to follow the renewed
 * identities.
 */
#include "config/reflection.h"

#include <cstring>

#include "utils/kavo_assert.h"

namespace Kavo::Config {

namespace {

using Visit = void (*)(const FieldDescriptor&, void*, void*);

void walk_field(const FieldDescriptor& field, void* address, Visit visit, void* context);

// The descriptor a vector element or option value is visited under.
FieldDescriptor anonymous(const ElementDescriptor& element) {
    // The fixed name matches no identity field, so a UUID stored directly as an element is treated
    // as a reference: it can be remapped but is neither collected nor regenerated.
    return FieldDescriptor{"anonymous",
                           static_cast<FieldType>(element.type),
                           element.size,
                           0,
                           0,
                           0,
                           element.subFields,
                           element.subFieldCount,
                           element.vectorElement,
                           element.enumInfo,
                           element.optionElement,
                           {}};
}

void walk_table(const FieldDescriptor* fields, i32 count, u8* record, Visit visit, void* context) {
    for (i32 i = 0; i < count; ++i) {
        walk_field(fields[i], record + fields[i].offset, visit, context);
    }
}

// Structs, vectors and options are not passed to the visitor themselves, only the fields found
// inside them.
void walk_field(const FieldDescriptor& field, void* address, Visit visit, void* context) {
    switch (field.type) {
    case FieldType::Struct:
        walk_table(field.subFields, *field.subFieldCount, static_cast<u8*>(address), visit, context);
        break;
    case FieldType::Vector:
    case FieldType::Option: {
        const ElementDescriptor* element =
            field.type == FieldType::Vector ? field.vectorElement : field.optionElement;
        // Checked before the size is used as a stride, since a bad one would send the walk outside
        // the element storage.
        if (static_cast<i32>(element->size) < 0) {
            dump_core_and_abort("Invalid element size in a settings table");
        }
        const FieldDescriptor descriptor = anonymous(*element);
        const i32 count = element->count(address);
        u8* first = static_cast<u8*>(element->data(address));
        for (i32 i = 0; i < count; ++i) {
            // Elements lie back to back: with a size of 24, element 2 starts 48 bytes after the
            // first.
            walk_field(descriptor, first + static_cast<size_t>(i) * element->size, visit, context);
        }
        break;
    }
    default:
        visit(field, address, context);
        break;
    }
}

// Identity is decided by the exact field name, so renaming such a field in a table turns its UUID
// into a reference.
bool is_identity_field(const char* name) {
    return std::strcmp(name, "uuid") == 0 || std::strcmp(name, "capture_uuid") == 0;
}

bool contains(const PodVec<Uuid>* set, const Uuid& uuid) {
    for (i32 i = 0; i < set->len; ++i) {
        if (set->data[i] == uuid) {
            return true;
        }
    }
    return false;
}

struct RegenerateContext {
    const PodVec<Uuid>* used;
    PodVec<UuidRemap>* remap;
};

} // namespace

void walk_fields(void* record, FieldTable table, Visit visit, void* context) {
    walk_table(table.fields, table.count, static_cast<u8*>(record), visit, context);
}

void collect_uuids(void* record, FieldTable table, PodVec<Uuid>* out) {
    walk_fields(
        record, table,
        [](const FieldDescriptor& field, void* address, void* context) {
            const Uuid& uuid = *static_cast<const Uuid*>(address);
            // The type is tested first because the address may belong to a field of another type,
            // which must not be read as a UUID. Nil values are left out; repeated ones are pushed
            // again.
            if (field.type == FieldType::Uuid && is_identity_field(field.name) && !uuid.isNil()) {
                static_cast<PodVec<Uuid>*>(context)->push(uuid);
            }
        },
        out);
}

// `used` is not extended during the walk. Two identity fields with the same used value therefore
// get separate new UUIDs, and references follow the first recorded pair.
void regenerate_uuids(void* record, FieldTable table, const PodVec<Uuid>* used, PodVec<UuidRemap>* remap) {
    RegenerateContext context{used, remap};
    walk_fields(
        record, table,
        [](const FieldDescriptor& field, void* address, void* raw) {
            auto* context = static_cast<RegenerateContext*>(raw);
            Uuid& uuid = *static_cast<Uuid*>(address);
            if (field.type == FieldType::Uuid && is_identity_field(field.name) &&
                contains(context->used, uuid)) {
                // The pair copies the old value before the field is overwritten.
                const UuidRemap entry{uuid, generate_uuid()};
                context->remap->push(entry);
                uuid = entry.newUuid;
            }
        },
        &context);
}

void remap_uuid_references(void* record, FieldTable table, const PodVec<UuidRemap>* remap) {
    walk_fields(
        record, table,
        [](const FieldDescriptor& field, void* address, void* raw) {
            const auto* remap = static_cast<const PodVec<UuidRemap>*>(raw);
            Uuid& uuid = *static_cast<Uuid*>(address);
            // Identity fields were renewed by regenerate_uuids, and `clone_model` keeps its value
            // even when a pair matches it.
            if (field.type != FieldType::Uuid || uuid.isNil() || is_identity_field(field.name) ||
                std::strcmp(field.name, "clone_model") == 0) {
                return;
            }
            for (i32 i = 0; i < remap->len; ++i) {
                if (remap->data[i].oldUuid == uuid) {
                    uuid = remap->data[i].newUuid;
                    // Stopping at the first match keeps the new value from being remapped again by
                    // a later pair.
                    return;
                }
            }
        },
        const_cast<PodVec<UuidRemap>*>(remap));
}

} // namespace Kavo::Config
