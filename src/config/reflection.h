#pragma once
// Walks over records through their schema tables, without knowing their
// types: collecting, regenerating and remapping the UUIDs of entities and
// streams when a copy of an entity tree or scene enters a project.
//
// The walk visits a table's fields in order: Struct fields recurse into their
// table (every variant of a union's data record included, selected or not),
// Vector elements and a present Option value are visited under the name
// "anonymous", other kinds are skipped. The walks change only the record they
// are given; the caller keeps other threads away from it meanwhile.

#include "config/field_descriptor.h"
#include "utils/pod_vec.h"
#include "utils/uuid.h"

namespace Kavo::Config {

struct UuidRemap {
    Uuid oldUuid;
    Uuid newUuid;
};

// Appends every non-nil Uuid field named "uuid" or "capture_uuid" (duplicates
// included).
void collect_uuids(void* record, FieldTable table, PodVec<Uuid>* out);

// Gives every "uuid" / "capture_uuid" field whose value occurs in `used` a
// fresh random UUID and appends {old, new} to `remap`. `used` is not extended.
void regenerate_uuids(void* record, FieldTable table, const PodVec<Uuid>* used, PodVec<UuidRemap>* remap);

// Points every other non-nil Uuid field (references; "clone_model" excepted)
// at the new value of the first remap entry whose old value it holds.
void remap_uuid_references(void* record, FieldTable table, const PodVec<UuidRemap>* remap);

// Visits every field of the record in walk order; `visit` gets the field's
// descriptor (an "anonymous" one for vector elements and option values) and
// its address. The three walks above are built on it.
void walk_fields(void* record, FieldTable table,
                 void (*visit)(const FieldDescriptor&, void* field, void* context), void* context);

} // namespace Kavo::Config
