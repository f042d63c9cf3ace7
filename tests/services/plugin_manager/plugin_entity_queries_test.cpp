// Entity queries of the fixture plug-in: glTF model lists with colliders,
// clone sources and remote stream sizes, flexbox layouts and rays on videos.

#include "plugin_application_fixture.h"

namespace Kavo::test {
namespace {

// Models are shown through ids 21 and 31, which share one protocol: a call with only the count
// pointer asks how many records there are, and a call with the array as well fills them. The four
// models cover a plain one, a clone of it, a clone of itself and one with more colliders than a
// record has slots.
TEST_F(PluginApplicationTest, GltfModelListsCarryCollidersThroughCloneChains) {
    Config::EntitySettings crate, copy, self_clone, many;
    crate.id = "Crate";
    // Cleared here so that the 0 read back for the crate and its copy can be told from the 1 the
    // self clone shows.
    crate.typeData.gltf_model.dynamic = false;
    Config::GltfModelCollider box;
    box.offset = Vec3{1.0f, 2.0f, 3.0f};
    box.rotation = Quat{0.5f, 0.5f, 0.5f, 0.5f};
    box.size = Vec3{4.0f, 5.0f, 6.0f};
    box.density = 500.0f;
    box.friction_coefficient = 0.25f;
    Config::GltfModelCollider cylinder = box;
    cylinder.collider_type = Config::GltfModelColliderType::cylinder;
    crate.typeData.gltf_model.colliders = {box, cylinder};
    copy.typeData.gltf_model.clone_model = crate.uuid; // no name: shown by its uuid
    // Longer than the 256-byte text field at the start of a record, so the text must be cut to 255
    // characters and its closing zero.
    self_clone.id = std::string(300, 'n');
    self_clone.typeData.gltf_model.clone_model = self_clone.uuid; // a chain that comes back ends
    Config::GltfModelCollider odd = box;
    odd.collider_type = Config::GltfModelColliderType::last; // not a kind a slot holds
    // Two colliders more than the 128 slots, with the odd one at index 127, the last slot that is
    // written.
    many.typeData.gltf_model.colliders.assign(130, box);
    many.typeData.gltf_model.colliders[127] = odd;
    parse_uuid("00000000-0000-4000-8000-00000000dead", &many.typeData.gltf_model.clone_model); // names no model
    app_.models = {crate, copy, self_clone, many};

    // The queries run inside the lambda, with the record handed to the plug-in. A failing ASSERT
    // in it returns from the lambda only, not from the test.
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        // Starts at a value no query returns, so a call that leaves the count alone is noticed.
        int32_t count = -1;
        ParamRecord list(21);
        list.put<int32_t*>(24, &count);
        ASSERT_EQ(r.plugin_get_scene_param(list.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(count, 4);

        // Both records hold 128 slots of 52 bytes between the text and the count: 256 + 128 * 52 =
        // 6912 for id 21. Id 31 puts a 16-byte uuid in front of the slots, which moves every later
        // offset by 16.
        struct Layout {
            u32 id;
            size_t size, slots, countAt, dynamicAt;
        } layouts[] = {{21, 6920, 256, 6912, 6916}, {31, 6936, 272, 6928, 6932}};
        for (const Layout& l : layouts) {
            // The 0xcd fill marks bytes the host did not write; the checks on the refused call and
            // on the unknown collider kind depend on it.
            std::vector<u8> records(4 * l.size, 0xcd);
            // Records lie back to back, so with id 21 offset 256 of record 2 is byte 2 * 6920 +
            // 256 = 14096.
            auto at = [&](size_t record, size_t offset) { return records.data() + record * l.size + offset; };
            // Copied out with memcpy because the buffer is plain bytes; reading it through a cast
            // int pointer would break the aliasing rules.
            auto word = [&](size_t record, size_t offset) {
                i32 v;
                std::memcpy(&v, at(record, offset), 4);
                return v;
            };
            auto value = [&](size_t record, size_t offset) {
                r32 v;
                std::memcpy(&v, at(record, offset), 4);
                return v;
            };
            ParamRecord models(l.id);
            models.put<u8*>(16, records.data());
            models.put<int32_t*>(24, &count);
            count = 3; // one less than the models: nothing is written
            EXPECT_EQ(r.plugin_get_scene_param(models.param()), KAVO_SCENE_PARAM_FAILED) << l.id;
            EXPECT_EQ(records[0], 0xcd) << l.id;
            // The count is both the room going in and the number coming out, so it is set again
            // before the call.
            count = 4;
            ASSERT_EQ(r.plugin_get_scene_param(models.param()), KAVO_SCENE_PARAM_OK) << l.id;

            EXPECT_STREQ(reinterpret_cast<const char*>(at(0, 0)), "Crate");
            EXPECT_EQ(word(0, l.slots), 0);
            // One slot further on: the cylinder has kind 1, where the box has 0.
            EXPECT_EQ(word(0, l.slots + 52), 1);
            // A slot is its kind in 4 bytes, then twelve floats: offset, rotation, size, density
            // and friction. 4 + 12 * 4 gives the 52-byte stride.
            const r32 slotValues[12] = {1, 2, 3, 0.5f, 0.5f, 0.5f, 0.5f, 4, 5, 6, 500, 0.25f};
            for (size_t i = 0; i < 12; ++i) {
                EXPECT_EQ(value(0, l.slots + 4 + 4 * i), slotValues[i]) << l.id << " value " << i;
            }
            EXPECT_EQ(word(0, l.countAt), 2);
            EXPECT_EQ(*at(0, l.dynamicAt), 0);
            // The copy shows the crate's colliders and flag under its own uuid text.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(1, 0))), uuid_to_string(copy.uuid));
            EXPECT_EQ(word(1, l.countAt), 2);
            EXPECT_EQ(value(1, l.slots + 4), 1.0f);
            EXPECT_EQ(*at(1, l.dynamicAt), 0);
            EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(at(2, 0))), 255u);
            // The chain leads back to its start, so no colliders are found, yet the query succeeds
            // and the model keeps its record.
            EXPECT_EQ(word(2, l.countAt), 0);
            EXPECT_EQ(*at(2, l.dynamicAt), 1);
            // A reader has to limit its loop to 128 itself. The count also proves that colliders
            // 128 and 129 were not written, as slot 128 would begin exactly at the count's offset.
            EXPECT_EQ(word(3, l.countAt), 130); // not capped at the 128 slots
            EXPECT_EQ(static_cast<u32>(word(3, l.slots + 127 * 52)), 0xcdcdcdcdu); // kind left as it was
            // Only the kind is skipped for an unknown collider; its numbers are still filled in.
            EXPECT_EQ(value(3, l.slots + 127 * 52 + 4), 1.0f);
            // Only id 31 has the uuid field, and it names the clone itself, not the model its
            // colliders come from.
            if (l.id == 31) {
                EXPECT_EQ(std::memcmp(at(1, 256), copy.uuid.bytes, 16), 0);
            }
        }
        ParamRecord nullCount(31);
        EXPECT_EQ(r.plugin_get_scene_param(nullCount.param()), KAVO_SCENE_PARAM_NULL);
    });
}

// Id 20 resolves a clone stream to the uuid of the entity owning its source; id 32 lists a remote
// video's streams as triples of id, width and height.
TEST_F(PluginRigTest, CloneSourcesAndRemoteStreamSizes) {
    Uuid camera;
    ASSERT_TRUE(parse_uuid("0000000a-0000-4000-8000-000000000001", &camera));
    // The one source name that resolves; "nowhere" is left out on purpose for the case that finds
    // nothing.
    app_.cloneOwners["cam-a"] = camera;
    auto clone_stream = [](i32 id, const char* source) {
        Config::PanoramaVideoStream stream;
        stream.id = id;
        stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::clone;
        stream.typeData.video.capture.implData.clone.clone_stream = source;
        return stream;
    };
    video("stitched").streams.push_back(clone_stream(4, "cam-a"));
    video("stitched").streams.push_back(clone_stream(5, "nowhere"));
    app_.streamSizes = {{1, 1920, 1080}, {2, 640, 480}};
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        // The code and the write are checked apart, because a stream that is no clone, or is
        // absent, still answers OK while the output stays untouched.
        struct Case {
            const char* what;
            const char* selector;
            i32 stream;
            bool withOut;
            i32 code;
            bool written;
        } cases[] = {
            {"a clone of a capture's owner", "stitched", 4, true, KAVO_SCENE_PARAM_OK, true},
            {"a stream that is no clone", "stitched", 3, true, KAVO_SCENE_PARAM_OK, false},
            {"no stream with the id", "stitched", 9, true, KAVO_SCENE_PARAM_OK, false},
            {"a source that names nothing", "stitched", 5, true, KAVO_SCENE_PARAM_NOT_FOUND, false},
            {"no output pointer", "stitched", 4, false, KAVO_SCENE_PARAM_NULL, false},
            {"not a stitched video", "other", 4, true, KAVO_SCENE_PARAM_NOT_FOUND, false},
            {"null selector", nullptr, 4, true, KAVO_SCENE_PARAM_NOT_FOUND, false},
        };
        for (const Case& c : cases) {
            // Made anew for each case, so a uuid written by an earlier one cannot pass for a
            // result of this one.
            Uuid out;
            ParamRecord source(20);
            source.put<const char*>(16, c.selector);
            source.put<i32>(24, c.stream);
            source.put<u8*>(32, c.withOut ? out.bytes : nullptr);
            EXPECT_EQ(r.plugin_get_scene_param(source.param()), c.code) << c.what;
            EXPECT_EQ(out == camera, c.written) << c.what;
        }
        // Setting id 20 is answered as an unknown id, unlike the ray query 27, whose setter
        // reports that it can only be read.
        ParamRecord source(20);
        EXPECT_EQ(r.plugin_set_scene_param(source.param()), KAVO_SCENE_PARAM_UNKNOWN_ID);

        int32_t count = -1;
        ParamRecord sizes(32);
        sizes.put<const char*>(16, "remote");
        sizes.put<int32_t*>(32, &count);
        ASSERT_EQ(r.plugin_get_scene_param(sizes.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(count, 2);
        // Room counts triples, not ints. Too little room shortens the list here instead of failing
        // as the model list does: room 1 yields the first stream only, and a negative room yields
        // none.
        struct Room {
            int32_t room;
            std::vector<int32_t> entries;
        } rooms[] = {{2, {1, 1920, 1080, 2, 640, 480}}, {5, {1, 1920, 1080, 2, 640, 480}}, {1, {1, 1920, 1080}}, {-3, {}}};
        for (const Room& c : rooms) {
            // Space for five triples, enough for the largest room claimed. The -9 fill shows where
            // writing stopped: with two streams, entries[6] must still be -9.
            std::vector<int32_t> entries(15, -9);
            sizes.put<int32_t*>(24, entries.data());
            count = c.room;
            ASSERT_EQ(r.plugin_get_scene_param(sizes.param()), KAVO_SCENE_PARAM_OK) << c.room;
            // Has to stop the lambda on a mismatch, since the next line uses the count to form an
            // iterator range.
            ASSERT_EQ(count * 3, static_cast<int32_t>(c.entries.size())) << c.room;
            EXPECT_EQ(std::vector<int32_t>(entries.begin(), entries.begin() + count * 3), c.entries) << c.room;
            EXPECT_EQ(entries[static_cast<size_t>(count) * 3], -9) << c.room;
        }
        sizes.put<const char*>(16, "stitched");
        EXPECT_EQ(r.plugin_get_scene_param(sizes.param()), KAVO_SCENE_PARAM_NOT_FOUND);
        sizes.put<const char*>(16, "remote");
        sizes.put<int32_t*>(32, nullptr);
        EXPECT_EQ(r.plugin_get_scene_param(sizes.param()), KAVO_SCENE_PARAM_NULL);
    });
}

TEST_F(PluginApplicationTest, FlexboxLayoutItemsAndPadding) {
    app_.flexbox.type = Config::EntityType::flexbox;
    app_.flexbox.typeData.flexbox.padding = Vec4{1.0f, 2.0f, 3.0f, 4.0f};
    PluginApplication::FlexboxItem first, second;
    // An item is its box as x, y, width and height, then four layout floats, then its alignment
    // code.
    first = {{0, 0, 960, 540}, {1.0f, 1.0f, 0.5f, 0.0f}, 2};
    second = {{960, 0, 960, 540}, {2.0f, 0.5f, 0.0f, 0.25f}, 3};
    app_.flexboxCells = {first, second};
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        int32_t count = -1;
        // Id 15 takes the selector at 16, the padding at 24, the cells at 32 and the count at 40.
        // With the count alone it only reports the number of items.
        ParamRecord layout(15);
        layout.put<const char*>(16, "layout");
        layout.put<int32_t*>(40, &count);
        ASSERT_EQ(r.plugin_get_scene_param(layout.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(count, 2);

        r32 padding[4] = {};
        // Mirrors the 32 bytes the host writes per item, so the order and width of these fields
        // must not change. The third cell is there to catch a write past the two items.
        struct Cell {
            i32 box[4];
            r32 layout[4];
        } cells[3];
        std::memset(cells, 0xcd, sizeof(cells));
        layout.put<r32*>(24, padding);
        layout.put<Cell*>(32, cells);
        count = 3; // more room than items: the items are written, the count says how many
        ASSERT_EQ(r.plugin_get_scene_param(layout.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(padding[3], 4.0f);
        EXPECT_EQ(cells[1].box[0], 960);
        EXPECT_EQ(cells[1].layout[3], 0.25f);
        EXPECT_EQ(static_cast<u32>(cells[2].box[0]), 0xcdcdcdcdu);
        layout.put<r32*>(24, nullptr); // the padding is required with the items
        EXPECT_EQ(r.plugin_get_scene_param(layout.param()), KAVO_SCENE_PARAM_NULL);

        const r32 newPadding[4] = {5.0f, 6.0f, 7.0f, 8.0f};
        // Setting uses the same id and offsets but needs just the selector and the padding; the
        // items are not part of it.
        ParamRecord set(15);
        set.put<const char*>(16, "layout");
        set.put<const r32*>(24, newPadding);
        ASSERT_EQ(r.plugin_set_scene_param(set.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(app_.flexbox.typeData.flexbox.padding.z, 7.0f);
        set.put<const r32*>(24, nullptr);
        EXPECT_EQ(r.plugin_set_scene_param(set.param()), KAVO_SCENE_PARAM_NULL);
        // Put back so that the next refusal comes from the selector and not from the missing
        // padding.
        set.put<const r32*>(24, newPadding);
        set.put<const char*>(16, "camera"); // not a flexbox
        EXPECT_EQ(r.plugin_set_scene_param(set.param()), KAVO_SCENE_PARAM_NOT_FOUND);

        // Id 28 writes 20 bytes per item: the box and the alignment code, without the layout
        // floats. Its count pointer sits at 32, where id 15 has its cells.
        struct Aligned {
            i32 box[4];
            i32 alignment;
        } aligned[2];
        ParamRecord items(28);
        items.put<const char*>(16, "layout");
        items.put<Aligned*>(24, aligned);
        items.put<int32_t*>(32, &count);
        count = 2;
        ASSERT_EQ(r.plugin_get_scene_param(items.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(aligned[0].box[2], 960);
        EXPECT_EQ(aligned[1].alignment, 3);
        // One item without a code makes the whole query fail, even though the first item is still
        // valid.
        app_.flexboxCells[1].alignment = 4; // stretch has no code here
        EXPECT_EQ(r.plugin_get_scene_param(items.param()), KAVO_SCENE_PARAM_OUT_OF_RANGE);

        // A countAt of 0 means that no count pointer is put into the record; it cannot clash with
        // a real offset, as the fields used here start at 16.
        struct Refusal {
            const char* what;
            u32 id;
            const char* selector;
            size_t countAt;
            i32 code;
        } refused[] = {
            {"layout of no flexbox", 15, "camera", 40, KAVO_SCENE_PARAM_NOT_FOUND},
            {"layout of nothing", 15, nullptr, 40, KAVO_SCENE_PARAM_NOT_FOUND},
            {"layout without a count", 15, "layout", 0, KAVO_SCENE_PARAM_NULL},
            {"items of no flexbox", 28, "camera", 32, KAVO_SCENE_PARAM_NOT_FOUND},
            {"items without a count", 28, "layout", 0, KAVO_SCENE_PARAM_NULL},
        };
        for (const Refusal& c : refused) {
            ParamRecord record(c.id);
            record.put<const char*>(16, c.selector);
            if (c.countAt != 0) {
                record.put<int32_t*>(c.countAt, &count);
            }
            EXPECT_EQ(r.plugin_get_scene_param(record.param()), c.code) << c.what;
        }
    });
}

TEST_F(PluginApplicationTest, RaysOnVideosByTwoCalls) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        // Origin first, then direction: from x = 0.5 along negative z. The six floats fill bytes
        // 24 to 47, right up to the count pointer at 48.
        const r32 ray[6] = {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f};
        int32_t count = -1;
        ParamRecord rays(27);
        rays.put<const char*>(16, "sphere");
        std::memcpy(rays.bytes + 24, ray, sizeof(ray));
        rays.put<int32_t*>(48, &count);
        ASSERT_EQ(r.plugin_get_scene_param(rays.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(app_.intersections, 0); // the count alone intersects nothing
        EXPECT_EQ(app_.rayOriginX, 0.5f);

        // The flag is one byte, and the padding brings the floats to offset 4: 4 + 7 * 4 = 32, as
        // the assertion below demands.
        struct Hit {
            u8 hit;
            u8 pad[3];
            r32 values[7];
        };
        static_assert(sizeof(Hit) == 32, "hit records are 32 bytes");
        Hit hits[3];
        std::memset(hits, 0xcd, sizeof(hits));
        rays.put<Hit*>(56, hits);
        count = 2; // the first two entries only
        ASSERT_EQ(r.plugin_get_scene_param(rays.param()), KAVO_SCENE_PARAM_OK);
        // A miss keeps its place in the array with the flag at 0, so the hit that follows is entry
        // 1 and not entry 0.
        EXPECT_EQ(hits[0].hit, 0);
        EXPECT_EQ(hits[1].hit, 1);
        EXPECT_EQ(hits[1].values[0], 0.25f);
        EXPECT_EQ(hits[1].values[3], 270.0f);
        EXPECT_EQ(hits[1].values[6], -2.0f);
        // The third entry still holds the fill, which shows that a room of 2 was respected
        // although there are 3 entries.
        EXPECT_EQ(hits[2].hit, 0xcd);

        // Created before the calls below, because the equirectangular refusal is told from the
        // other NOT_FOUND answers only by its log line.
        test::LogLines log;
        struct Case {
            const char* what;
            const char* selector;
            bool withCount;
            i32 code;
        } cases[] = {
            {"a flat video", "flat", true, KAVO_SCENE_PARAM_OK},
            {"an equirectangular video", "equirect", true, KAVO_SCENE_PARAM_NOT_FOUND},
            {"no panorama video", "camera", true, KAVO_SCENE_PARAM_NOT_FOUND},
            {"null selector", nullptr, true, KAVO_SCENE_PARAM_NOT_FOUND},
            {"no count", "flat", false, KAVO_SCENE_PARAM_NULL},
        };
        for (const Case& c : cases) {
            // Reset for each case, since a successful call writes to it; 3 is also the real length
            // of hits.
            count = 3;
            ParamRecord record(27);
            record.put<const char*>(16, c.selector);
            record.put<int32_t*>(48, c.withCount ? &count : nullptr);
            record.put<Hit*>(56, hits);
            EXPECT_EQ(r.plugin_get_scene_param(record.param()), c.code) << c.what;
        }
        EXPECT_TRUE(log.has("Equirectangular Video is not supported for the ray to video intersect api function"))
            << log.all();
        ParamRecord set(27);
        EXPECT_EQ(r.plugin_set_scene_param(set.param()), KAVO_SCENE_PARAM_GET_ONLY);
    });
}

} // namespace
} // namespace Kavo::test
