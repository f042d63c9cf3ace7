// The named-file tables against the code: the one scan of the sources
// (rules/source_scan.h) for every call that opens a file finds each a case
// of the tables or counted, with its reason, in kOpeners; and the table of settings is derived from the
// settings schemas (read from the source tree), which must mark every field
// that names a file.

#include <gtest/gtest.h>

#include "named_files_cases.h"
#include "rules/source_scan.h"

namespace Kavo::test::named_files {
namespace {

// Every call in src/, net/ and plugins/ that opens a file by name, or hands
// a location to a library that opens it, outside the opener of named files
// (src/utils/named_file.cpp, src/platform): each file's count of each kind,
// and why the call is no way in for a named file, or the case above that
// takes it through the program.
struct Opener {
    const char* file;
    const char* kind;
    int count;
    const char* why;
};

const Opener kOpeners[] = {
    // Not files: calls of functions of that name (declarations and
    // definitions of an open() are not counted).
    {"net/p2p/messages.cpp", "open", 2, "a JSON reader's own open(kind)"},
    {"net/shadertoy/shadertoy_reader.cpp", "open", 2, "a JSON reader's own open(kind)"},
    {"plugins/fleet/fleet_client/relay_selector.cpp", "open", 2, "a relay socket's open(v4|v6)"},
    {"src/config/settings_text_limits.cpp", "open", 2, "a text scanner's open(group)"},
    {"src/utils/file.cpp", "open_file", 1, "Kavo::File::open, whose callers write (logs, the stamp probe)"},
    // The program's own files, through read_entire_file (regular files of
    // at most 2 GiB): never a name a setting or a peer gives.
    {"src/utils/file.h", "read_entire", 5, "declarations"},
    {"src/utils/file.cpp", "read_entire", 6, "definitions"},
    {"src/utils/large_buffer.h", "read_entire", 1, "a declaration"},
    {"src/utils/str.cpp", "read_entire", 1, "read_text_file of the program's own files"},
    {"src/graphics/shader/shader_handle.cpp", "read_entire", 4, "the program's shaders, beside the program"},
    {"src/graphics/shader/shader_preprocessor.cpp", "read_entire", 1, "a shader's includes, beside the program"},
    {"src/modules/inference/tensorrt/tensorrt_network_loader.cpp", "read_entire", 1,
     "the engine cache in the program's data folder, named by the model's hash"},
    {"src/processing/dome_calibration/dome_calibration_file.cpp", "open_file", 1,
     "the dome calibration in the program's data folder"},
    {"src/utils/dynamic_library/elf_needed.cpp", "open_file", 1,
     "a plug-in library's header, after the plug-in folder's opener admitted it"},
    // The opener's own, and the judge of a pipeline's locations.
    {"src/utils/named_file.cpp", "open_file", 1, "the opener of named files"},
    {"src/modules/gstreamer/pipeline_locations.cpp", "location", 5,
     "the locations of a pipeline's elements and of every source as it starts, read to judge them (and replaced "
     "on a refused source)"},
    // Libraries handed a location.
    {"src/modules/video_decoder/ffmpeg_lock.cpp", "avformat_open_input", 1,
     "row: ffmpeg cache: URL (open_ffmpeg_input judges every file the input leads to; and the rows after it)"},
    {"src/modules/video_capture/video_capture_gstreamer.cpp", "gst_parse_launch", 1,
     "row: gstreamer filesrc (every element's location judged before the pipeline plays)"},
};

// Whether the open( at `at` is declared or defined there ("static Reader
// open(", "bool open(Got got) {"): a type before it, not a call's "return".
bool declares_open(const std::string& code, size_t at) {
    // The match may begin with the character before "open" or "::".
    const size_t word = code.find("open", at);
    size_t before = word;
    while (before > 0 && (code[before - 1] == ' ' || code[before - 1] == '\t')) {
        --before;
    }
    if (before == 0 || code.compare(before - 1 >= 1 ? before - 2 : 0, 2, "::") == 0) {
        return false; // a line that opens with the call, "::open("
    }
    const char last = code[before - 1];
    if (last == '>' || last == '*' || last == '&') {
        return true;
    }
    if (std::isalnum(static_cast<unsigned char>(last)) == 0 && last != '_') {
        return false;
    }
    size_t start = before;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(code[start - 1])) != 0 || code[start - 1] == '_')) {
        --start;
    }
    const std::string previous = code.substr(start, before - start);
    return previous != "return" && previous != "co_return" && previous != "else" && previous != "do";
}

// The kinds of call the scan looks for, on the code without its comments
// (rules/source_scan.h; a location's name in a string is a site).
const std::vector<rules::SiteKind>& open_kinds() {
    using rules::SiteKind;
    static const std::vector<SiteKind> kinds = {
        {"ifstream", std::regex(R"(\bifstream\b)"), {"ifstream"}, SiteKind::On::Code, {}},
        {"fopen", std::regex(R"(\bfopen\s*\()"), {"fopen"}, SiteKind::On::Code, {}},
        // A free open() or the system's ::open() (a method or a namespace's
        // open is a case of its own kind when it reads a file); a call that
        // only writes (O_WRONLY) is the writers' to judge, and a declaration
        // or definition of an open() is no call.
        {"open", std::regex(R"((^|[^\w.>:])(::)?open(at)?\s*\()"), {"open"}, SiteKind::On::Code,
         [](std::string_view line, size_t at) {
             const std::string code(line);
             return code.find("O_WRONLY") == std::string::npos && !declares_open(code, at);
         }},
        {"open_file", std::regex(R"(\b(platform::)?open_(regular_)?file(_descriptor)?\s*\()"), {"open_"},
         SiteKind::On::Code, {}},
        {"read_entire", std::regex(R"(\bread_entire_\w+\s*\()"), {"read_entire"}, SiteKind::On::Code, {}},
        {"avformat_open_input", std::regex(R"(\bavformat_open_input\s*\()"), {"avformat_open_input"},
         SiteKind::On::Code, {}},
        {"gst_parse_launch", std::regex(R"(\bgst_parse_launch\w*\s*\()"), {"gst_parse"}, SiteKind::On::Code, {}},
        {"location", std::regex(R"("location")"), {"\"location\""}, SiteKind::On::Code, {}},
    };
    return kinds;
}

// --- The schemas ---

struct SchemaField {
    std::string record;
    std::string field;
    std::string role; // "" when unmarked
};

// Every String field (and Vector or Option of String) of every settings
// schema, as the schema text declares it.
std::vector<SchemaField> schema_string_fields() {
    std::vector<SchemaField> out;
    const std::regex recordLine(R"(^\s*record\s+(\w+))");
    const std::regex fieldLine(R"(^\s*(\w+)\s*:\s*(Vector<String>|Option<String>|String\b)([^#]*))");
    const std::regex marker(R"(names_file\((\w+)\))");
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KAVO_SOURCE_DIR) + "/src/config")) {
        if (entry.path().extension() != ".schema") {
            continue;
        }
        std::ifstream in(entry.path());
        std::string line, record;
        std::smatch m;
        while (std::getline(in, line)) {
            if (std::regex_search(line, m, recordLine)) {
                record = m[1];
            } else if (std::regex_search(line, m, fieldLine)) {
                SchemaField f{record, m[1], ""};
                const std::string rest = m[3];
                if (std::regex_search(rest, m, marker)) {
                    f.role = m[1];
                }
                out.push_back(f);
            }
        }
    }
    return out;
}

const char* role_name(FileRole role) {
    switch (role) {
    case FileRole::none: return "";
    case FileRole::read: return "read";
    case FileRole::write: return "write";
    case FileRole::folder: return "folder";
    case FileRole::device: return "device";
    }
    return "?";
}

// Marked descriptors reachable from a table (each table visited once).
void collect_marked(const Config::FieldDescriptor* fields, i32 count, std::set<const Config::FieldDescriptor*>* tables,
                    std::set<const Config::FieldDescriptor*>* marked) {
    if (fields == nullptr || !tables->insert(fields).second) {
        return;
    }
    for (i32 i = 0; i < count; ++i) {
        const Config::FieldDescriptor& f = fields[i];
        if (f.file != FileRole::none) {
            marked->insert(&f);
        }
        if (f.subFields != nullptr) {
            collect_marked(f.subFields, *f.subFieldCount, tables, marked);
        }
        for (const Config::ElementDescriptor* e = f.vectorElement; e != nullptr; e = e->vectorElement) {
            if (e->subFields != nullptr) {
                collect_marked(e->subFields, *e->subFieldCount, tables, marked);
            }
        }
    }
}

const Config::FieldDescriptor* find_field(Config::FieldTable table, const char* name) {
    for (i32 i = 0; i < table.count; ++i) {
        if (std::string(table.fields[i].name) == name) {
            return &table.fields[i];
        }
    }
    return nullptr;
}

// Names that say a string names a file, a folder or a device.
bool looks_like_a_file(const std::string& field) {
    static const std::regex fileish(
        "(path|file|folder|dir|texture|mesh|image|picture|font|lut|model|certificate|cert|key_path|dll|device|"
        "recording|scene|log)",
        std::regex::icase);
    return std::regex_search(field, fileish);
}

// Strings whose names sound like files but that name none.
const std::set<std::string> kNotFiles = {
    "TextureExportSettings.share_path", // a shared-memory name of the texture export
    "PanoramaVideoStreamCaptureVideoDshow.device_name", // a device's display name in the device list
    "LinkSettings.bind_device",                         // a network interface's name
};

// Every call that opens a file by name, or hands a location to a library,
// is one the table takes through the program or one kOpeners lists with
// its reason: a new reader fails this until it is either.
TEST_F(NamedFilesProgramTest, EveryPlaceThatOpensAFileIsACaseOrListedWithItsReason) {
    std::set<std::string> rows;
    for (const FileOpening& o : kOpenings) {
        rows.insert(std::string("row: ") + o.name);
    }
    std::vector<rules::Allowance> table;
    for (const Opener& o : kOpeners) {
        table.push_back({o.file, o.kind, o.count, o.why});
        const std::string why = o.why;
        if (why.compare(0, 5, "row: ") == 0) {
            EXPECT_EQ(rows.count(why.substr(0, why.find(" (") == std::string::npos ? why.size() : why.find(" ("))),
                      1u)
                << o.file << " names a case kOpenings does not hold: " << why;
        }
    }
    // The program, the network layer and the plug-ins, outside the
    // platform's own calls (the opener's among them).
    const std::vector<rules::Site> sites =
        rules::find_sites(rules::files_under(rules::source_tree(), {"src", "net", "plugins"}, {"src/platform"}),
                          open_kinds());
    for (const std::string& fault :
         rules::count_faults(sites, table,
                             "read it through Kavo::NamedFile (or the plug-in SDK's read_named_file), or list it in "
                             "kOpeners with its reason")) {
        ADD_FAILURE() << fault;
    }
}

// The table covers exactly the fields the schemas mark, each with the role
// its schema gives; a field whose name says it names a file carries a
// marker (or is listed above as naming none); and every marked field is
// reached from the settings the program reads, so its descriptor carries
// the marker the program's readers and this table go by.
TEST_F(NamedFilesProgramTest, TheTableCoversEveryFieldTheSchemasMarkAsNamingAFile) {
    std::set<std::string> cases;
    for (const FileSetting& s : kSettings) {
        const std::string name = std::string(s.record) + "." + s.field;
        EXPECT_TRUE(cases.insert(name).second) << "two cases for " << name;
        const Config::FieldDescriptor* d = find_field(s.table(), s.field);
        ASSERT_NE(d, nullptr) << name << " is no field of its table";
        EXPECT_EQ(d->file, s.role) << name << " is marked names_file(" << role_name(d->file) << ")";
    }
    size_t markedInSchemas = 0;
    for (const SchemaField& f : schema_string_fields()) {
        const std::string name = f.record + "." + f.field;
        if (!f.role.empty()) {
            ++markedInSchemas;
            EXPECT_EQ(cases.count(name), 1u) << name << " names a file (names_file(" << f.role
                                             << ")): give it a case in kSettings";
        } else {
            EXPECT_FALSE(looks_like_a_file(f.field) && kNotFiles.count(name) == 0 && cases.count(name) == 0)
                << name << " sounds like it names a file: mark it names_file(read|write|folder|device) in its "
                   "schema and give it a case, or list it in kNotFiles";
        }
    }
    EXPECT_EQ(markedInSchemas, std::size(kSettings));
    std::set<const Config::FieldDescriptor*> tables, marked;
    for (Config::FieldTable root :
         {Config::KavoSettings::fieldTable(), Config::ProjectSettings::fieldTable(),
          Config::RawRecorderRequest::fieldTable(), Config::RawRecorderResponse::fieldTable()}) {
        collect_marked(root.fields, root.count, &tables, &marked);
    }
    EXPECT_EQ(marked.size(), markedInSchemas) << "a marked field lies in a record none of the roots reach";
}

} // namespace
} // namespace Kavo::test::named_files
