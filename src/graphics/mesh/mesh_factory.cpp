/*
 * Hands out mesh handles and turns OBJ text into triangles. Named and generated meshes go through
 * shared_request, which looks in one of three weak caches before it builds, while meshes from
 * caller data skip the caches. OBJ input runs line by line through parse_obj_line into an ObjState
 * that collects points and face indices. resolve turns those indices into flat vertex lists at
 * each group line and at the end, finish_obj hands the lists over, and make_obj_mesh builds the
 * handle. parse_obj and parse_obj_file share all of this and differ in where the lines come from.
 */
#include "graphics/mesh/mesh_factory.h"

#include <unordered_map>

#include "resources/resources.h"
#include "utils/file.h"
#include "utils/log.h"
#include "utils/named_file.h"
#include "utils/str.h"

namespace Kavo {

// One map per handle class, because the same name can be asked for with and without texture
// coordinates and must not return the other kind. Generated meshes share the last two maps with
// the named ones, under keys from mesh_generator_key.
struct MeshFactory::Impl {
    std::unordered_map<std::string, std::weak_ptr<MeshHandleBase>> vertCache;
    std::unordered_map<std::string, std::weak_ptr<MeshHandleBase>> vertTexCache;
    std::unordered_map<std::string, std::weak_ptr<MeshHandleBase>> linesCache;
};

MeshFactory::MeshFactory() : impl(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares. The same holds for the moves.
MeshFactory::~MeshFactory() = default;
// A moved-from factory has no Impl left, so it must be assigned again before its caches are used.
MeshFactory::MeshFactory(MeshFactory&&) noexcept = default;
MeshFactory& MeshFactory::operator=(MeshFactory&&) noexcept = default;

// Returns the live mesh stored under key, or builds one. The map keeps only a weak reference, so
// the returned pointer is the sole owner of a new mesh, and dropping it makes the next request
// build again.
template <typename Build>
static std::shared_ptr<MeshHandleBase>
shared_request(std::unordered_map<std::string, std::weak_ptr<MeshHandleBase>>& cache, const std::string& key,
               Build build) {
    std::shared_ptr<MeshHandleBase> mesh;
    auto it = cache.find(key);
    if (it != cache.end()) {
        mesh = it->second.lock();
        // lock gives null once the last user has let go. The dead entry is removed before build
        // runs, so it does not linger if build throws.
        if (!mesh) {
            cache.erase(it);
        }
    }
    if (!mesh) {
        mesh = build();
        cache[key] = mesh;
    }
    // Runs for a cached mesh as well as for a new one, with the vertex array the mesh itself
    // reports.
    mesh->attachBuffers(mesh->getVertexArray());
    return mesh;
}

static Slice<const r32> model(const std::string& name) {
    return get_model(name.c_str());
}

std::shared_ptr<MeshHandleBase> MeshFactory::instanceVert(const std::string& name) {
    return shared_request(impl->vertCache, name, [&] {
        return std::make_shared<MeshHandleVert>(model(name + ".vert"), MeshPrimitive::Triangles);
    });
}

// Positions come from the same ".vert" entry that instanceVert reads; the ".tex" entry adds the
// coordinates.
std::shared_ptr<MeshHandleBase> MeshFactory::instanceVertTex(const std::string& name) {
    return shared_request(impl->vertTexCache, name, [&] {
        return std::make_shared<MeshHandleVertTex>(model(name + ".vert"), model(name + ".tex"),
                                                   MeshPrimitive::Triangles);
    });
}

std::shared_ptr<MeshHandleBase> MeshFactory::instanceLines(const std::string& name) {
    return shared_request(impl->linesCache, name,
                          [&] { return std::make_shared<MeshHandleLines>(model(name + ".line")); });
}

// A view, not a copy: it holds good only while the vector lives and does not grow.
static Slice<const r32> slice_of(const std::vector<r32>& v) {
    return {v.data(), static_cast<i32>(v.size())};
}

// The key is made first because it also checks the kind: an empty key means a value outside the
// enum, and nothing is built or cached for it.
std::shared_ptr<MeshHandleBase> MeshFactory::instanceGenerated(const MeshGenerator& g) {
    const std::string key = mesh_generator_key(g);
    if (key.empty()) {
        return nullptr;
    }
    const auto& w = g.words;
    // The one generated kind with texture coordinates, and the one drawn as a triangle strip; the
    // others are line lists.
    if (g.kind == MeshGeneratorKind::EquirectangularSphere) {
        return shared_request(impl->vertTexCache, key, [&] {
            std::vector<r32> positions;
            std::vector<r32> uvs;
            generate_equirectangular_sphere(w[0].i, w[1].i, &positions, &uvs);
            return std::make_shared<MeshHandleVertTex>(slice_of(positions), slice_of(uvs),
                                                       MeshPrimitive::TriangleStrip);
        });
    }
    return shared_request(impl->linesCache, key, [&] {
        std::vector<r32> lines;
        // Each word must be read through the union member that the matching MeshGenerator function
        // wrote, i for counts and f for measures.
        switch (g.kind) {
        case MeshGeneratorKind::CalibrationSphere:
            generate_calibration_sphere(w[0].i, w[1].i, &lines);
            break;
        case MeshGeneratorKind::CalibrationCylinder:
            generate_calibration_cylinder(w[0].i, w[1].i, w[2].f, &lines);
            break;
        case MeshGeneratorKind::Camera:
            generate_camera_lines(w[0].f, w[1].f, w[2].f, g.flag != 0, &lines);
            break;
        case MeshGeneratorKind::CalibrationBoard:
            generate_calibration_board(w[0].i, w[1].i, w[2].f, &lines);
            break;
        case MeshGeneratorKind::Grid:
            generate_grid(w[0].f, w[1].i, w[2].i, &lines);
            break;
        // Only the focus indicator arrives here, since unknown kinds have already returned on
        // their empty key.
        default:
            generate_focus_indicator(&lines);
            break;
        }
        return std::make_shared<MeshHandleLines>(slice_of(lines));
    });
}

// Does for meshes from caller data what shared_request does last, without a cache: two calls with
// the same data give two meshes.
static std::shared_ptr<MeshHandleBase> attached(std::shared_ptr<MeshHandleBase> mesh) {
    mesh->attachBuffers(mesh->getVertexArray());
    return mesh;
}

std::shared_ptr<MeshHandleBase> MeshFactory::instanceVertFromData(Slice<const r32> p,
                                                                  MeshPrimitive primitive) {
    return attached(std::make_shared<MeshHandleVert>(p, primitive));
}

std::shared_ptr<MeshHandleBase> MeshFactory::instanceVertTexFromData(Slice<const r32> p, Slice<const r32> t,
                                                                     MeshPrimitive primitive) {
    return attached(std::make_shared<MeshHandleVertTex>(p, t, primitive));
}

std::shared_ptr<MeshHandleBase>
MeshFactory::instanceVertTexNormTangFromData(Slice<const r32> p, Slice<const r32> t, Slice<const r32> n,
                                             Slice<const r32> g, MeshPrimitive primitive) {
    return attached(std::make_shared<MeshHandleVertTexNormTang>(p, t, n, g, primitive));
}

std::shared_ptr<MeshHandleBase> MeshFactory::instanceVertTexNormTangJointsWeightsFromData(
    Slice<const r32> p, Slice<const r32> t, Slice<const r32> n, Slice<const r32> g, Slice<const i32> j,
    Slice<const r32> w, MeshPrimitive primitive) {
    return attached(std::make_shared<MeshHandleVertTexNormTangJointsWeights>(p, t, n, g, j, w, primitive));
}

// Forgets the weak references only. Meshes in use stay alive, but the next request for the same
// name builds a second one beside them.
void MeshFactory::clearCache() {
    impl->vertCache.clear();
    impl->vertTexCache.clear();
    impl->linesCache.clear();
}

// --- OBJ ---

namespace {

// Three corner indices of one triangle as the file writes them, counted from 1. In the texture
// list three zeros mean that the face has no coordinates.
struct Triple {
    i32 a, b, c;
};

// The two pending lists grow in step, one entry each per triangle, and are emptied together; that
// keeps the output lists matched vertex by vertex. positions and texCoords are kept across groups,
// as indices count through the whole file. triangles belongs to the caller and may be null.
struct ObjState {
    std::vector<r32> positions; // 3 per point
    std::vector<r32> texCoords; // 2 per point
    std::vector<Triple> pendingPositions;
    std::vector<Triple> pendingTexCoords;
    std::vector<r32> outPositions;
    std::vector<r32> outTexCoords;
    bool hasTexCoords = false;
    std::vector<ObjTriangle>* triangles = nullptr;
};

// Copies the points named by the pending triangles into the output lists. Waiting until a group
// ends lets a face name points that follow it within the group. On false, triangles pushed before
// the bad index remain in the caller's list.
bool resolve(ObjState& s) {
    const i64 positionCount = static_cast<i64>(s.positions.size() / 3);
    const i64 texCount = static_cast<i64>(s.texCoords.size() / 2);
    for (const Triple& t : s.pendingPositions) {
        const i32 idx[3] = {t.a, t.b, t.c};
        ObjTriangle tri{};
        for (i32 k = 0; k < 3; ++k) {
            // Checked before the index is used as an offset. Zero and negative indices are refused
            // along with those past the last point.
            if (idx[k] < 1 || idx[k] > positionCount) {
                return false;
            }
            // Index 1 starts at float 0 and index 2 at float 3.
            const r32* p = &s.positions[static_cast<size_t>(idx[k] - 1) * 3];
            s.outPositions.insert(s.outPositions.end(), p, p + 3);
            tri.p[k * 3 + 0] = p[0];
            tri.p[k * 3 + 1] = p[1];
            tri.p[k * 3 + 2] = p[2];
        }
        if (s.triangles) {
            s.triangles->push_back(tri);
        }
    }
    for (const Triple& t : s.pendingTexCoords) {
        const i32 idx[3] = {t.a, t.b, t.c};
        // One zero index is enough to treat the whole triangle as having no coordinates.
        if (t.a != 0 && t.b != 0 && t.c != 0) {
            s.hasTexCoords = true;
            for (i32 k = 0; k < 3; ++k) {
                if (idx[k] < 1 || idx[k] > texCount) {
                    return false;
                }
                const r32* p = &s.texCoords[static_cast<size_t>(idx[k] - 1) * 2];
                s.outTexCoords.insert(s.outTexCoords.end(), p, p + 2);
            }
        } else {
            // Three vertices of (0, 0) fill the gap, so that later coordinates still line up with
            // their positions.
            s.outTexCoords.insert(s.outTexCoords.end(), {0, 0, 0, 0, 0, 0});
        }
    }
    s.pendingPositions.clear();
    s.pendingTexCoords.clear();
    return true;
}

// Reads the corners of one face. A corner "3/7/2" gives point 3 and coordinate 7, and its third
// part is ignored; "3//2" gives a point only. Tokens without a readable point index add no corner,
// and a face with fewer than three is dropped.
void parse_face(const std::string& rest, ObjState& s) {
    const std::vector<std::string> tokens = str_split(str_trim(rest.c_str()).c_str(), ' ');
    std::vector<i32> p;
    std::vector<i32> t;
    for (const std::string& token : tokens) {
        const std::vector<std::string> parts = str_split(token.c_str(), '/');
        i32 v = 0;
        if (!parts.empty() && !parts[0].empty() && str_parse_int(parts[0].c_str(), &v)) {
            p.push_back(v);
        }
        if (parts.size() > 1 && !parts[1].empty() && str_parse_int(parts[1].c_str(), &v)) {
            t.push_back(v);
        }
    }
    const size_t n = p.size();
    if (n < 3) {
        return;
    }
    // Without one coordinate per corner, t[i] could belong to another corner than p[i], so the
    // face then goes without coordinates.
    const bool withTex = t.size() == n;
    // A quad is cut along the line from its first to its third corner: 1 2 3 4 becomes (1, 2, 3)
    // and (3, 4, 1), which keeps the winding of the face in both.
    if (n == 4) {
        s.pendingPositions.push_back({p[0], p[1], p[2]});
        s.pendingPositions.push_back({p[2], p[3], p[0]});
        s.pendingTexCoords.push_back(withTex ? Triple{t[0], t[1], t[2]} : Triple{0, 0, 0});
        s.pendingTexCoords.push_back(withTex ? Triple{t[2], t[3], t[0]} : Triple{0, 0, 0});
        return;
    }
    // Triangles as they are; larger polygons as a fan around the first corner.
    for (size_t i = 1; i + 1 < n; ++i) {
        // Five corners give (0, 1, 2), (0, 2, 3) and (0, 3, 4) as positions in p.
        s.pendingPositions.push_back({p[0], p[i], p[i + 1]});
        s.pendingTexCoords.push_back(withTex ? Triple{t[0], t[i], t[i + 1]} : Triple{0, 0, 0});
    }
}

bool starts(const std::string& line, const char* prefix) {
    return str_starts_with(line.c_str(), prefix);
}

} // namespace

namespace {

// One line of an OBJ text (without its line feed); false when a group's
// faces name points that do not exist.
bool parse_obj_line(const std::string& line, ObjState& s) {
    if (line.empty()) {
        return true;
    }
    if (starts(line, "v ")) {
        const std::vector<std::string> parts = str_split(str_trim(line.c_str() + 2).c_str(), ' ');
        r32 xyz[3] = {0, 0, 0};
        bool ok = parts.size() == 3;
        for (size_t k = 0; ok && k < 3; ++k) {
            ok = str_parse_number(parts[k].c_str(), &xyz[k]);
        }
        // A line that does not hold exactly three numbers still adds a point, at the origin.
        // Skipping it would shift the index of each point after it.
        if (!ok) {
            xyz[0] = xyz[1] = xyz[2] = 0;
        }
        s.positions.insert(s.positions.end(), xyz, xyz + 3);
    }
    if (starts(line, "vt ")) {
        const std::vector<std::string> parts = str_split(str_trim(line.c_str() + 3).c_str(), ' ');
        r32 uv[2] = {0, 0};
        // A third texture value is accepted and ignored. As with points, an unreadable line adds
        // (0, 0) to keep the numbering.
        bool ok = parts.size() == 2 || parts.size() == 3;
        for (size_t k = 0; ok && k < 2; ++k) {
            ok = str_parse_number(parts[k].c_str(), &uv[k]);
        }
        if (!ok) {
            uv[0] = uv[1] = 0;
        }
        s.texCoords.insert(s.texCoords.end(), uv, uv + 2);
    }
    // A group line ends the faces before it. "g\r" is a bare group line from a text with CRLF line
    // ends.
    if (starts(line, "g ") || line == "g" || line == "g\r") {
        if (!s.pendingPositions.empty() && !resolve(s)) {
            return false;
        }
        s.pendingPositions.clear();
        s.pendingTexCoords.clear();
    }
    if (starts(line, "f ")) {
        parse_face(line.substr(2), s);
    }
    return true;
}

// The last group has no group line after it, so its faces are resolved here. Call it once, after
// the last line: it moves the lists out of s. out is written only on success.
bool finish_obj(ObjState& s, ObjData* out) {
    if (!s.pendingPositions.empty() && !resolve(s)) {
        return false;
    }
    out->positions = std::move(s.outPositions);
    out->texCoords = std::move(s.outTexCoords);
    out->hasTexCoords = s.hasTexCoords;
    return true;
}

// An OBJ file is read a piece at a time, its lines parsed as they come: the
// peak is what the mesh keeps and one piece, never the whole text.
constexpr size_t kObjReadPieceBytes = size_t{1} << 20;

// OBJ is text: a NUL in the first piece says the file is something else,
// before the rest is read.
bool looks_like_obj_text(const char* data, size_t size) {
    return std::memchr(data, '\0', size) == nullptr;
}

} // namespace

bool parse_obj(const std::string& text, ObjData* out, std::vector<ObjTriangle>* triangles) {
    ObjState s;
    s.triangles = triangles;
    size_t start = 0;
    while (start < text.size()) {
        // The last line may lack a line feed and then runs to the end of the text; start moves
        // past the size and the loop ends.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (!parse_obj_line(text.substr(start, end - start), s)) {
            KAVO_LOG_WARN("Error parsing obj file");
            return false;
        }
        start = end + 1;
    }
    if (!finish_obj(s, out)) {
        KAVO_LOG_WARN("Error parsing obj file");
        return false;
    }
    return true;
}

// The OBJ file's lines, a piece at a time, through the opener of named files.
bool parse_obj_file(const std::string& path, const std::string& namedBy, ObjData* out,
                    std::vector<ObjTriangle>* triangles) {
    const NamedFile file = NamedFile::open(path, FileNaming{namedBy, kMaxObjFileBytes, ""});
    if (!file.isOpen()) {
        return false;
    }
    ObjState s;
    s.triangles = triangles;
    std::string piece(std::min<u64>(file.size(), kObjReadPieceBytes), '\0');
    std::string line;
    // piece is resized to what is read in this round, so adding its size moves exactly to the next
    // unread byte. A file of 2.5 MiB is read as 1, 1 and 0.5 MiB.
    for (u64 at = 0; at < file.size(); at += piece.size()) {
        piece.resize(static_cast<size_t>(std::min<u64>(file.size() - at, kObjReadPieceBytes)));
        if (!file.readAt(at, piece.data(), piece.size())) {
            KAVO_LOG_ERROR("Failed to read from: %s", path.c_str());
            return false;
        }
        if (at == 0 && !looks_like_obj_text(piece.data(), piece.size())) {
            log_file_refusal(FileNaming{namedBy, kMaxObjFileBytes, ""}, path + " is no OBJ text (it holds NUL bytes)");
            return false;
        }
        size_t start = 0;
        // line may already hold the start of a line cut off by the previous piece: "v 1 2" left
        // there and " 3" found here are parsed together as "v 1 2 3". It must be cleared after
        // each parse.
        for (size_t end; (end = piece.find('\n', start)) != std::string::npos; start = end + 1) {
            line.append(piece, start, end - start);
            if (!parse_obj_line(line, s)) {
                KAVO_LOG_WARN("Error parsing obj file");
                return false;
            }
            line.clear();
        }
        // Keeps what follows the last line feed for the next piece, or for the parse after the
        // loop.
        line.append(piece, start, std::string::npos);
    }
    // Parses a last line without a line feed; if the text ended with one, line is empty and
    // accepted.
    if (!parse_obj_line(line, s) || !finish_obj(s, out)) {
        KAVO_LOG_WARN("Error parsing obj file");
        return false;
    }
    return true;
}

namespace {

// Without any triangles *mesh is left as it was, and the callers still report success. Coordinates
// are only present together with positions, so the first branch has both lists filled.
void make_obj_mesh(const ObjData& data, std::shared_ptr<MeshHandleBase>* mesh) {
    if (data.hasTexCoords) {
        auto m = std::make_shared<MeshHandleVertTex>(slice_of(data.positions), slice_of(data.texCoords),
                                                     MeshPrimitive::Triangles);
        m->attachBuffers(m->getVertexArray());
        *mesh = m;
    } else if (!data.positions.empty()) {
        auto m = std::make_shared<MeshHandleVert>(slice_of(data.positions), MeshPrimitive::Triangles);
        m->attachBuffers(m->getVertexArray());
        *mesh = m;
    }
}

} // namespace

bool parse_obj_text(const std::string& text, std::shared_ptr<MeshHandleBase>* mesh,
                    std::vector<ObjTriangle>* triangles) {
    ObjData data;
    if (!parse_obj(text, &data, triangles)) {
        return false;
    }
    make_obj_mesh(data, mesh);
    return true;
}

bool instance_obj(const std::string& path, const std::string& namedBy, std::shared_ptr<MeshHandleBase>* mesh,
                  std::vector<ObjTriangle>* triangles) {
    ObjData data;
    if (!parse_obj_file(path, namedBy, &data, triangles)) {
        // An unreadable model is an error, not an empty success.
        KAVO_LOG_ERROR("Unable to read obj file: %s", path.c_str());
        return false;
    }
    make_obj_mesh(data, mesh);
    return true;
}

} // namespace Kavo
