// Numeric values of the realtime audio link, the image transfers and the
// auto packer as a project file may hold them (negative, zero, huge): each
// is read as the nearest value of its range, with a warning naming the field,
// and never reaches the code that uses it out of range.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "config/audio_encoder_settings.h"
#include "config/entity_settings.h"
#include "config/kavo_settings.h"
#include "config/panorama_video_settings.h"
#include "config/project_settings.h"
#include "config/realtime_audio_settings.h"
#include "record_checks.h"
#include "../test_support.h"

namespace Kavo::Config {
namespace {

using namespace Test;

// Checks that numbers read from a file end up inside the range of their field. One test goes
// through a table of chosen fields, loading each from memory and fetching it with a small typed
// getter. Another walks the field descriptors of the root records, notes for each integer field
// the offsets that lead to it and the text that must surround it, writes a file, loads it and
// follows the offsets to the value. Wide holds the expected numbers, since some do not fit 64
// bits. Logs are captured around the loads, so that a warning has to appear when a value was
// changed and silence when it was not.
struct RangeCase {
    const char* field;    // as written in the file, inside its record
    const char* written;  // the value in the file
    r64 expected;         // the value read
    // Loads the text and returns one field as an r64, so that records of different types fit into
    // a single table.
    std::function<r64(const std::string& text)> read;
};

// Binds a record type to a getter. T has to be named by the caller, because a lambda does not
// deduce to std::function.
template <typename T> std::function<r64(const std::string&)> reader(std::function<r64(const T&)> get) {
    return [get](const std::string& text) {
        auto loaded = T::New::loadFromMemory(text.c_str());
        EXPECT_TRUE(loaded.has_value()) << text;
        // The fallback is not an expected value anywhere in the table, so a failed load also fails
        // the value check instead of reading an empty Option.
        return loaded.has_value() ? get(loaded.value) : -12345.0;
    };
}

// Builds the smallest text that sets one field. For "encoder_settings.bitrate" and "0" it gives
// "config : { encoder_settings : { bitrate = 0; }; };".
std::string text_of(const char* field, const char* value) {
    // "a.b" nests b in group a.
    std::string path = field;
    std::string open, close;
    // Each pass moves one leading group from path into open and adds its closing brace. The
    // position is looked up again only after path has been shortened, so what remains at the end
    // is the leaf name.
    for (size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.')) {
        open += path.substr(0, dot) + " : { ";
        close += " };";
        path = path.substr(dot + 1);
    }
    return "config : { " + open + path + " = " + value + ";" + close + " };";
}

TEST(SettingRanges, ValuesOutsideTheirRangesAreClampedWithAWarning) {
    // These wrappers fix the record type once and convert the lambda to std::function, so the
    // getters below stay short.
    const auto audio = [](std::function<r64(const RealtimeAudioSettings&)> get) {
        return reader<RealtimeAudioSettings>(std::move(get));
    };
    const auto transfer = [](std::function<r64(const ImageTransferSettings&)> get) {
        return reader<ImageTransferSettings>(std::move(get));
    };
    const auto flat = [](std::function<r64(const PanoramaVideoFlatVideoConfig&)> get) { return reader<PanoramaVideoFlatVideoConfig>(std::move(get)); };
    const auto focus = [](std::function<r64(const PanoramaVideoStreamCaptureFocusRegion&)> get) {
        return reader<PanoramaVideoStreamCaptureFocusRegion>(std::move(get));
    };
    const auto reorder = audio([](const RealtimeAudioSettings& a) { return a.reorder_buffer_packets; });
    const auto maxInvalid = audio([](const RealtimeAudioSettings& a) { return a.max_invalid_packets_in_a_row; });
    const auto bufferLimit = audio([](const RealtimeAudioSettings& a) { return a.buffer_limit_ms; });
    const auto volume = audio([](const RealtimeAudioSettings& a) { return a.outputVolume; });
    const auto gain =
        audio([](const RealtimeAudioSettings& a) { return a.audio_processor_settings.gain_control_compression_db; });
    const auto bitrate = audio([](const RealtimeAudioSettings& a) { return a.encoder_settings.bitrate; });
    const auto delay = transfer([](const ImageTransferSettings& t) { return t.delay_frames; });
    const auto skip = transfer([](const ImageTransferSettings& t) { return t.skip_frames; });
    const auto passes = transfer([](const ImageTransferSettings& t) { return t.filter.passes; });
    const auto sharpen = transfer([](const ImageTransferSettings& t) { return t.filter.sharpen_amount; });
    const auto cutoff = transfer([](const ImageTransferSettings& t) { return t.filter.edge_cutoff; });
    const auto gamma = transfer([](const ImageTransferSettings& t) { return t.gamma; });
    const auto lowCut = transfer([](const ImageTransferSettings& t) { return t.low_cut; });
    const auto highCut = transfer([](const ImageTransferSettings& t) { return t.high_cut; });
    const auto range = transfer([](const ImageTransferSettings& t) { return t.raw10_range_repeat; });
    const auto maxL = transfer([](const ImageTransferSettings& t) { return t.raw10_einhart_max_l; });
    const auto scale = transfer([](const ImageTransferSettings& t) { return t.scale; });
    const auto timeout = transfer([](const ImageTransferSettings& t) { return t.black_frame_timeout_ms; });
    const auto margin = transfer([](const ImageTransferSettings& t) { return t.frame_group_coherence_margin_s; });
    const auto downscale = flat([](const PanoramaVideoFlatVideoConfig& f) { return f.auto_packer_downscale; });
    const auto baseScale = focus([](const PanoramaVideoStreamCaptureFocusRegion& f) { return f.base_scale_down; });

    // Each row gives the number in the file and the bound it should land on. For
    // reorder_buffer_packets, -1 becomes 0 and 2147483647 becomes 4096, while 0 is already in
    // range and stays. A lower bound need not be zero: 0 invalid packets become 1, and a timeout
    // of -100 becomes -1.
    const RangeCase cases[] = {
        // realtime audio link
        {"reorder_buffer_packets", "-1", 0, reorder},
        {"reorder_buffer_packets", "0", 0, reorder},
        {"reorder_buffer_packets", "2147483647", 4096, reorder},
        {"max_invalid_packets_in_a_row", "-1", 1, maxInvalid},
        {"max_invalid_packets_in_a_row", "0", 1, maxInvalid},
        {"max_invalid_packets_in_a_row", "2147483647", 1073741823, maxInvalid},
        {"buffer_limit_ms", "-40", 5, bufferLimit},
        {"buffer_limit_ms", "0", 5, bufferLimit},
        {"buffer_limit_ms", "1000000", 2000, bufferLimit},
        {"outputVolume", "-0.5", 0, volume},
        {"outputVolume", "30.0", 1, volume},
        {"audio_processor_settings.gain_control_compression_db", "-3", 0, gain},
        {"audio_processor_settings.gain_control_compression_db", "1000", 90, gain},
        {"encoder_settings.bitrate", "-64000", 6000, bitrate},
        {"encoder_settings.bitrate", "0", 6000, bitrate},
        {"encoder_settings.bitrate", "2000000000", 510000, bitrate},
        // image transfers
        {"delay_frames", "-3", 0, delay},
        {"delay_frames", "2147483647", 1000, delay},
        {"skip_frames", "-1", 0, skip},
        {"skip_frames", "100000", 120, skip},
        {"filter.passes", "0", 1, passes},
        {"filter.passes", "-5", 1, passes},
        {"filter.passes", "1000000000", 10, passes},
        {"filter.sharpen_amount", "-2.0", 0, sharpen},
        {"filter.edge_cutoff", "7.0", 0.5, cutoff},
        {"gamma", "0.0", 1, gamma},
        {"gamma", "-1.0", 1, gamma},
        {"gamma", "1e30", 2.5, gamma},
        {"low_cut", "-1.0", 0, lowCut},
        {"high_cut", "9.0", 1, highCut},
        {"raw10_range_repeat", "0", 256, range},
        {"raw10_range_repeat", "-2048", 256, range},
        {"raw10_range_repeat", "2147483647", 16384, range},
        {"raw10_einhart_max_l", "-1.0", 0, maxL},
        {"scale", "-16.0", 0, scale},
        {"scale", "1e30", 65536, scale},
        {"black_frame_timeout_ms", "-100.0", -1, timeout}, // still off
        {"black_frame_timeout_ms", "1e9", 1000, timeout},
        {"frame_group_coherence_margin_s", "-0.5", 0, margin},
        {"frame_group_coherence_margin_s", "60.0", 0.1, margin},
        // auto packer
        {"auto_packer_downscale", "-1.0", 0, downscale},
        {"auto_packer_downscale", "1e9", 1, downscale},
        {"base_scale_down", "-0.2", 0, baseScale},
        {"base_scale_down", "50.0", 1, baseScale},
    };
    for (const RangeCase& c : cases) {
        const std::string text = text_of(c.field, c.written);
        SCOPED_TRACE(text);
        r64 value = 0;
        const std::string log = stderr_of([&] { value = c.read(text); });
        // The tolerance covers bounds such as 0.1, which have no exact binary form and may differ
        // slightly between a float and a double.
        EXPECT_NEAR(value, c.expected, 1e-6);
        // The warning names only the leaf. Without a dot rfind returns npos, and adding 1 wraps to
        // 0, so the whole name is kept.
        const std::string leaf = std::string(c.field).substr(std::string(c.field).rfind('.') + 1);
        // A row whose written number equals the expected one was in range, so its log has to be
        // empty; the others need a warning that names the field.
        if (c.expected != std::stod(c.written)) {
            EXPECT_NE(log.find("Field " + leaf + " = "), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

TEST(SettingRanges, ValuesInsideTheirRangesAreKeptSilently) {
    Option<RealtimeAudioSettings> a;
    const std::string log = stderr_of([&] {
        // The values sit exactly on a bound: 4096 is an upper end, while 1, 5 and 0.0 are lower
        // ends. Ranges are therefore inclusive, and a value on the edge gives no warning.
        a = RealtimeAudioSettings::New::loadFromMemory(
            "config : { reorder_buffer_packets = 4096; max_invalid_packets_in_a_row = 1; buffer_limit_ms = 5; "
            "outputVolume = 0.0; };");
    });
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a.value.reorder_buffer_packets, 4096);
    EXPECT_EQ(a.value.max_invalid_packets_in_a_row, 1);
    EXPECT_EQ(a.value.buffer_limit_ms, 5);
    EXPECT_EQ(a.value.outputVolume, 0.0f);
    EXPECT_EQ(log, "");
}


// --- Every integer field of the settings roots, read from a file ---------------

// Where an integer field lives: the steps from the root record to the record
// holding it (a nested record, or the first element of a list of records) and
// the text around its "name = value;".
struct IntegerField {
    struct Step {
        u64 offset;
        const ElementDescriptor* list; // null: a nested record
    };
    std::string key; // "log.retention_days", inside the root group "config"
    // Applied in order from the root record. The offset of the field itself is not among them;
    // integer_field_values adds it last.
    std::vector<Step> steps;
    // Points into the descriptor table and owns nothing.
    const FieldDescriptor* field;
    // Text that goes before and after the assignment inside the root group. For union variants
    // open also sets the selector.
    std::string open, close;
};

// Recognises a union by its layout: an enum field directly followed by a struct with the same name
// plus "Data", such as type and typeData. The test for i > 0 has to come first, since the check
// looks at the previous field.
bool is_union_data(const FieldDescriptor* fields, i32 i) {
    const std::string name = fields[i].name;
    return i > 0 && fields[i].type == FieldType::Struct && fields[i - 1].type == FieldType::Enum &&
           name == std::string(fields[i - 1].name) + "Data";
}

// Walks the descriptors depth first and appends each integer field to out. at describes the way to
// the current record and is copied for every branch, so siblings do not affect each other.
void collect_integer_fields(const FieldDescriptor* fields, i32 count, const IntegerField& at,
                            std::vector<const FieldDescriptor*>* path, std::vector<IntegerField>* out) {
    if (std::find(path->begin(), path->end(), fields) != path->end()) {
        return; // a record holding a list of itself: one level is enough
    }
    // path holds only the tables on the current way down and is popped at the end, so a record
    // type may occur again in a sibling branch; only a record inside itself is cut off.
    path->push_back(fields);
    for (i32 i = 0; i < count; ++i) {
        const FieldDescriptor& f = fields[i];
        const std::string key = at.key.empty() ? f.name : at.key + "." + f.name;
        switch (f.type) {
        case FieldType::Int:
        case FieldType::Long:
        case FieldType::Vec2i:
        case FieldType::Vec4i: {
            // The copy carries the steps and the surrounding text gathered so far; only the key
            // and the descriptor are the field's own.
            IntegerField field = at;
            field.key = key;
            field.field = &f;
            out->push_back(field);
            break;
        }
        case FieldType::Struct:
            if (is_union_data(fields, i)) {
                // Each variant is read flat beside its selector, when selected.
                const std::string selector = fields[i - 1].name;
                // Every variant is visited. Each one gets its own selector text, so fields of
                // different variants never end up in the same file.
                for (i32 v = 0; v < *f.subFieldCount; ++v) {
                    const FieldDescriptor& variant = f.subFields[v];
                    IntegerField inner = at;
                    // Two offsets, first to the data record and then to the variant within it. The
                    // key stays that of the enclosing group, because neither of the two names
                    // appears in the file.
                    inner.steps.push_back({f.offset, nullptr});
                    inner.steps.push_back({variant.offset, nullptr});
                    // No closing text is added, since the selector is a plain assignment and the
                    // variant's members follow it in the same group.
                    inner.open += selector + " = \"" + variant.name + "\"; ";
                    collect_integer_fields(variant.subFields, *variant.subFieldCount, inner, path, out);
                }
            } else {
                IntegerField inner = at;
                inner.key = key;
                inner.steps.push_back({f.offset, nullptr});
                inner.open += std::string(f.name) + " : { ";
                // The closing text goes in front while the opening text goes at the back, so that
                // the brackets pair up. Group b in group a gives open "a : { b : { " and close "
                // }; };".
                inner.close = " };" + inner.close;
                collect_integer_fields(f.subFields, *f.subFieldCount, inner, path, out);
            }
            break;
        case FieldType::Vector:
            // Only lists of records are entered. A list whose elements are not records is left
            // out, even if it holds integers.
            if (f.vectorElement->type == static_cast<u32>(FieldType::Struct)) {
                IntegerField inner = at;
                inner.key = key + "[0]";
                // Keeping the element descriptor marks this step as a list, so that the reader
                // later jumps to the first element instead of staying in the record.
                inner.steps.push_back({f.offset, f.vectorElement});
                inner.open += std::string(f.name) + " = ( { ";
                inner.close = " } );" + inner.close;
                collect_integer_fields(f.vectorElement->subFields, *f.vectorElement->subFieldCount, inner, path, out);
            }
            break;
        default:
            break;
        }
    }
    path->pop_back();
}

// The components of the field as read, or empty when a list on the way came
// out empty.
std::vector<i64> integer_field_values(const IntegerField& f, const void* record) {
    // Addresses are stepped in bytes from the start of the record, so the record must be of the
    // type whose table the steps came from. Nothing is written through the pointer here.
    auto* at = static_cast<u8*>(const_cast<void*>(record));
    for (const IntegerField::Step& step : f.steps) {
        // The offset leads to the vector object inside the record. Its elements live elsewhere, so
        // the jump to them can only follow afterwards.
        at += step.offset;
        if (step.list) {
            if (step.list->count(at) < 1) {
                // The empty result differs in size from what the caller expects, which turns a
                // list that was not read into a clear failure instead of an access to a missing
                // element.
                return {};
            }
            at = static_cast<u8*>(step.list->data(at));
        }
    }
    at += f.field->offset;
    // Results are widened to i64 so that all kinds compare alike. The default branch is the 32-bit
    // Int, as collect_integer_fields admits only the four integer kinds.
    switch (f.field->type) {
    case FieldType::Long:
        return {*reinterpret_cast<i64*>(at)};
    case FieldType::Vec2i:
        return {reinterpret_cast<i32*>(at)[0], reinterpret_cast<i32*>(at)[1]};
    case FieldType::Vec4i:
        return {reinterpret_cast<i32*>(at)[0], reinterpret_cast<i32*>(at)[1], reinterpret_cast<i32*>(at)[2],
                reinterpret_cast<i32*>(at)[3]};
    default:
        return {*reinterpret_cast<i32*>(at)};
    }
}

using Wide = __int128;

// Decimal text for a 128-bit integer, which std::to_string does not cover.
std::string wide_text(Wide v) {
    // Zero would not enter the loop below and would come out as an empty string.
    if (v == 0) {
        return "0";
    }
    // The sign is noted now because the loop divides v down to zero.
    const bool negative = v < 0;
    std::string digits;
    for (; v != 0; v /= 10) {
        // In C++ the remainder takes the sign of the dividend, so each digit is made positive by
        // itself. Negating v instead would overflow for the lowest value. For -30 the digits are 0
        // and then 3, each put in front, giving "-30".
        const int digit = static_cast<int>(v % 10);
        digits.insert(digits.begin(), static_cast<char>('0' + (digit < 0 ? -digit : digit)));
    }
    return negative ? "-" + digits : digits;
}

// The numbers a field is tried with, by kind: each bound and beyond it; a
// negative; numbers that a cut to 32 bits would turn into small, plausible
// values (2^32 + 30 reads as 30, 2^32 - 1 as -1, -99999999999 as
// -1215752191); and numbers past 64 bits.
constexpr i32 kWrittenKinds = 11;
// Picks the number for one kind, from 0 to kWrittenKinds - 1. With a range of 0..4096 the first
// four are 0, 4096, -1 and 4097. The bounds come in as Wide, so low - 1 and high + 1 do not
// overflow even for the full 64-bit range.
Wide written_value(i32 kind, Wide low, Wide high) {
    const Wide beyond64 = Wide{1} << 70;
    // The constant has to match the number of entries: more entries would not compile, and fewer
    // would leave zeros at the end.
    const Wide values[kWrittenKinds] = {low, high, low - 1, high + 1, -1, (Wide{1} << 32) + 30, 0xffffffffLL,
                                        -99999999999LL, 99999999999LL, beyond64, -beyond64};
    return values[kind];
}

// Runs the whole check for one root record. It returns void because fatal assertions need that,
// and a failing one leaves only this function.
template <typename T> void expect_integer_fields_read_in_range(const char* fileName) {
    std::vector<IntegerField> fields;
    std::vector<const FieldDescriptor*> path;
    const FieldTable table = T::fieldTable();
    collect_integer_fields(table.fields, table.count, IntegerField{}, &path, &fields);
    // Without this check a walk that found nothing would pass, since the loops below would have no
    // work.
    ASSERT_FALSE(fields.empty());
    // Fields of one group (and one choice of union variants) are written together.
    std::map<std::pair<std::string, std::string>, std::vector<const IntegerField*>> groups;
    for (const IntegerField& f : fields) {
        // Fields with the same surrounding text share a file, which saves a load for each field.
        // The map keeps pointers into fields, so that vector must not grow from here on.
        groups[{f.open, f.close}].push_back(&f);
    }
    Test::TempDir dir;
    const std::string file = dir.file(fileName);
    constexpr Wide kMin64 = INT64_MIN, kMax64 = INT64_MAX;
    // The range of the descriptor if one is set, otherwise the limits of the stored type: 64 bits
    // for Long and 32 bits for the others, vector components included.
    const auto bounds = [&](const IntegerField& f) {
        const bool longField = f.field->type == FieldType::Long;
        if (f.field->range.set) {
            return std::make_pair(static_cast<Wide>(f.field->range.low), static_cast<Wide>(f.field->range.high));
        }
        return longField ? std::make_pair(kMin64, kMax64) : std::make_pair(Wide{INT32_MIN}, Wide{INT32_MAX});
    };
    const auto components = [](const IntegerField& f) -> size_t {
        return f.field->type == FieldType::Vec2i ? 2 : f.field->type == FieldType::Vec4i ? 4 : 1;
    };
    for (const auto& [around, members] : groups) {
        for (i32 kind = 0; kind < kWrittenKinds; ++kind) {
            std::string assignments;
            bool allInRange = true;
            for (const IntegerField* f : members) {
                const auto [low, high] = bounds(*f);
                const Wide value = written_value(kind, low, high);
                // True only while every member of the group was given a number within its own
                // range; a single one outside allows log lines for the whole file.
                allInRange = allInRange && std::clamp(value, low, high) == value;
                std::string literal = wide_text(value);
                if (components(*f) > 1) {
                    std::string list = "[";
                    for (size_t c = 0; c < components(*f); ++c) {
                        // All components receive the same number, so their warnings differ only in
                        // the index within the key.
                        list += (c ? ", " : "") + literal;
                    }
                    literal = list + "]";
                }
                assignments += std::string(f->field->name) + " = " + literal + "; ";
            }
            const std::string text = "config : { " + around.first + assignments + around.second + " };";
            SCOPED_TRACE(text);
            Test::write_text(file, text);
            Option<T> loaded;
            const std::string log = stderr_of([&] { loaded = T::New::load(file.c_str()); });
            ASSERT_TRUE(loaded.has_value()) << log;
            for (const IntegerField* f : members) {
                const auto [low, high] = bounds(*f);
                const Wide value = written_value(kind, low, high);
                // Reading clamps in two stages, first to 64 bits and then to the range. 2^70
                // becomes the largest i64 and then the upper bound, and the range warning quotes
                // the 64-bit value, not the number in the file.
                const Wide saturated = std::clamp(value, kMin64, kMax64);
                const Wide expected = std::clamp(saturated, low, high);
                const std::vector<i64> read = integer_field_values(*f, &loaded.value);
                ASSERT_EQ(read.size(), components(*f)) << "the list on the way to " << f->key << " was not read";
                for (size_t c = 0; c < read.size(); ++c) {
                    // Compared as text because gtest has no way to print a 128-bit integer when
                    // the check fails.
                    EXPECT_EQ(wide_text(read[c]), wide_text(expected)) << f->key;
                    // No range warning is expected when the second stage changes nothing. A Long
                    // without a range that is given 2^70 ends at the largest i64 and logs only the
                    // 64-bit message.
                    if (expected != saturated) {
                        // A field with several components has the index added to its key, while a
                        // plain integer keeps the key as it is.
                        const std::string key = f->key + (read.size() > 1 ? "[" + std::to_string(c) + "]" : "");
                        const std::string warning = "Field " + std::string(f->field->name) + " = " +
                                                    wide_text(saturated) + " is outside " + wide_text(low) + ".." +
                                                    wide_text(high) + "; using " + wide_text(expected) +
                                                    " (key config." + key + ", line 1 of " + file + ")";
                        EXPECT_NE(log.find(warning), std::string::npos) << warning << "\n" << log;
                    }
                }
                // This message quotes the number as written in the file, before either stage of
                // clamping.
                if (saturated != value) {
                    EXPECT_NE(log.find(file + ": the number " + wide_text(value) + " at line 1 does not fit 64 bits"),
                              std::string::npos)
                        << log;
                }
            }
            // The first two kinds are the bounds themselves, so they come through here for every
            // group and have to be silent.
            if (allInRange) {
                EXPECT_EQ(log, "");
            }
        }
    }
}

TEST(SettingRanges, EveryIntegerFieldOfTheSettingsIsReadInItsRangeAndNeverWrapped) {
    // Each call walks one root record. The file name matters only because the expected warnings
    // quote the path. A fatal failure in one call does not keep the next roots from being checked.
    expect_integer_fields_read_in_range<KavoSettings>("kavo.conf");
    expect_integer_fields_read_in_range<ProjectSettings>("project.qproj");
    expect_integer_fields_read_in_range<EntitySettings>("scene.qscene");
    expect_integer_fields_read_in_range<PanoramaVideoSettings>("panorama.conf");
}

} // namespace
} // namespace Kavo::Config
