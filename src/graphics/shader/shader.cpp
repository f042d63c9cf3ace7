/*
 * Collects uniform values, textures, images and storage buffers for a program and sends them to GL
 * when the shader is bound. Setters look up the name's location and store the value in a cache for
 * its type; bind walks the caches, takes units for textures and images, and uploads everything
 * again. unbind returns those units, so each bind needs one matching unbind, with the textures
 * left unchanged in between. ShaderFactory finds programs by key, so several Shader objects can
 * share one program while each keeps its own caches.
 */
#include "graphics/shader/shader.h"

#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/gl/tex.h"
#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"

namespace Kavo {

Shader::Shader(std::shared_ptr<ShaderHandleBase> handle) : program(std::move(handle)) {}
Shader::~Shader() = default;

// Asks the program once per name and keeps the answer in a shared i32, which the value caches also
// hold as their key. Whatever number the program returns stays cached until clearCaches.
i32 Shader::getLocation(const std::string& name) {
    auto it = locations.find(name);
    if (it != locations.end()) {
        return *it->second;
    }
    const i32 location = program->getLocation(name);
    locations.emplace(name, std::make_shared<i32>(location));
    return location;
}

// Replaces the value held for name in this cache, or appends a new entry. The caches know nothing
// of each other: a name set through setInt and then setFloat has an entry in both, and bind
// uploads both.
template <typename V> void Shader::store(Cache<V>& cache, const std::string& name, V value) {
    // Called for its side effect: afterwards locations holds the name, so at cannot throw.
    getLocation(name);
    const Entry& entry = locations.at(name);
    for (auto& [key, v] : cache) {
        // Compares the shared pointers, not the numbers behind them, so two names with the same
        // location number keep separate entries.
        if (key == entry) {
            v = std::move(value);
            return;
        }
    }
    cache.emplace_back(entry, std::move(value));
}

void Shader::setTexture(const std::string& n, Texture t) {
    // Unit 0 is a placeholder; bind fills in the real one.
    store(textures, n, TexSlot{std::move(t), 0});
}

void Shader::setTextures(const std::string& n, const std::vector<Texture>& ts) {
    std::vector<TexSlot> slots;
    for (const Texture& t : ts) {
        slots.push_back({t, 0});
    }
    store(textureLists, n, std::move(slots));
}

void Shader::setImage(const std::string& n, Texture t, i32 level) {
    // The level is kept with the texture because both bindImage and unbindImage need it.
    store(images, n, ImageSlot{std::move(t), 0, level});
}

void Shader::setImages(const std::string& n, const std::vector<Texture>& ts, i32 level) {
    std::vector<ImageSlot> slots;
    for (const Texture& t : ts) {
        slots.push_back({t, 0, level});
    }
    store(imageLists, n, std::move(slots));
}

void Shader::setTexture3d(const std::string& n, const Texture3d& t) {
    store(textures3d, n, Tex3dSlot{t.getHandle(), 0});
}

void Shader::setTextures3d(const std::string& n, const std::vector<Texture3d>& ts) {
    std::vector<Tex3dSlot> slots;
    for (const Texture3d& t : ts) {
        slots.push_back({t.getHandle(), 0});
    }
    store(texture3dLists, n, std::move(slots));
}

void Shader::setInt(const std::string& n, i32 v) {
    store(ints, n, v);
}
void Shader::setIVec2(const std::string& n, Vec2i v) {
    store(ivec2s, n, v);
}
void Shader::setIVec3(const std::string& n, Vec3i v) {
    store(ivec3s, n, v);
}
void Shader::setIVec4(const std::string& n, Vec4i v) {
    store(ivec4s, n, v);
}
void Shader::setFloat(const std::string& n, r32 v) {
    store(floats, n, v);
}
void Shader::setVec2(const std::string& n, Vec2 v) {
    store(vec2s, n, v);
}
void Shader::setVec3(const std::string& n, Vec3 v) {
    store(vec3s, n, v);
}
void Shader::setVec4(const std::string& n, Vec4 v) {
    store(vec4s, n, v);
}
// The vector is copied into the cache, so later changes to the caller's vector have no effect
// until it is set again.
void Shader::setIntArray(const std::string& n, const std::vector<i32>& v) {
    store(intArrays, n, v);
}
void Shader::setIVec2Array(const std::string& n, const std::vector<Vec2i>& v) {
    store(ivec2Arrays, n, v);
}
void Shader::setIVec3Array(const std::string& n, const std::vector<Vec3i>& v) {
    store(ivec3Arrays, n, v);
}
void Shader::setFloatArray(const std::string& n, const std::vector<r32>& v) {
    store(floatArrays, n, v);
}
void Shader::setVec2Array(const std::string& n, const std::vector<Vec2>& v) {
    store(vec2Arrays, n, v);
}
void Shader::setVec3Array(const std::string& n, const std::vector<Vec3>& v) {
    store(vec3Arrays, n, v);
}
void Shader::setVec4Array(const std::string& n, const std::vector<Vec4>& v) {
    store(vec4Arrays, n, v);
}
void Shader::setMat3(const std::string& n, const Mat3& m) {
    // Stored as a one-element vector, so setMat3 and setMat3Array share a cache and the later call
    // for a name replaces the earlier one. The Mat4 setters work the same way.
    store(mat3Arrays, n, std::vector<Mat3>{m});
}
void Shader::setMat3Array(const std::string& n, const std::vector<Mat3>& v) {
    store(mat3Arrays, n, v);
}
void Shader::setMat4(const std::string& n, const Mat4& m) {
    store(mat4Arrays, n, std::vector<Mat4>{m});
}
void Shader::setMat4Array(const std::string& n, const std::vector<Mat4>& v) {
    store(mat4Arrays, n, v);
}

void Shader::setStorageBuffer(const Ssbo& buffer, i32 binding) {
    const u64 index = KAVO_CAST(u64, binding);
    storageBuffers.resize(index + 1, nullptr);
    // Only the address is kept, so the buffer must stay alive and in place for as long as this
    // shader can be bound with it.
    storageBuffers[index] = &buffer;
}

// Locations belong to one linked program, so they are dropped together with the values keyed by
// them, and callers have to set those values again. Storage buffers stay, because they are kept by
// binding number and not by location.
void Shader::clearCaches() {
    locations.clear();
    textures.clear();
    textureLists.clear();
    images.clear();
    imageLists.clear();
    textures3d.clear();
    texture3dLists.clear();
    ints.clear();
    ivec2s.clear();
    ivec3s.clear();
    ivec4s.clear();
    floats.clear();
    vec2s.clear();
    vec3s.clear();
    vec4s.clear();
    intArrays.clear();
    ivec2Arrays.clear();
    ivec3Arrays.clear();
    floatArrays.clear();
    vec2Arrays.clear();
    vec3Arrays.clear();
    vec4Arrays.clear();
    mat3Arrays.clear();
    mat4Arrays.clear();
}

template <typename T> static i32 count_of(const std::vector<T>& v) {
    return KAVO_CAST(i32, static_cast<u64>(v.size()));
}

void Shader::bind() {
    // Has to come before the uploads, since locations looked up before a reload may not fit the
    // new program.
    if (program->consumeReloaded()) {
        clearCaches();
    }
    // The uniform calls below are given no program, so they act on the one in use and have to come
    // after this.
    program->use();
    // A valid texture takes a unit, and the sampler uniform receives that unit's number. An
    // invalid one takes no unit and its sampler is set to 0, so unbind has to skip it as well.
    for (auto& [entry, slot] : textures) {
        if (slot.texture.isValid()) {
            slot.unit = take_texture_unit();
            slot.texture.bind(slot.unit);
            Prg::setUniform(*entry, slot.unit);
        } else {
            Prg::setUniform(*entry, 0);
        }
    }
    std::vector<i32> units;
    // Invalid textures still fill a place, so indices in the shader's array match the caller's
    // list. If the next units are 4 and 5, a list of valid, invalid, valid uploads 4, 0, 5.
    for (auto& [entry, list] : textureLists) {
        units.clear();
        for (TexSlot& slot : list) {
            if (slot.texture.isValid()) {
                slot.unit = take_texture_unit();
                slot.texture.bind(slot.unit);
                units.push_back(slot.unit);
            } else {
                units.push_back(0);
            }
        }
        Prg::setUniform1iv(*entry, count_of(units), units.data());
    }
    // Image units are taken and given back through their own pair of functions; mixing them up
    // with texture units would upset both counts.
    for (auto& [entry, slot] : images) {
        if (slot.texture.isValid()) {
            slot.unit = take_image_unit();
            slot.texture.bindImage(slot.unit, slot.level);
            Prg::setUniform(*entry, slot.unit);
        } else {
            Prg::setUniform(*entry, 0);
        }
    }
    for (auto& [entry, list] : imageLists) {
        units.clear();
        for (ImageSlot& slot : list) {
            if (slot.texture.isValid()) {
                slot.unit = take_image_unit();
                slot.texture.bindImage(slot.unit, slot.level);
                units.push_back(slot.unit);
            } else {
                units.push_back(0);
            }
        }
        Prg::setUniform1iv(*entry, count_of(units), units.data());
    }
    for (auto& [entry, slot] : textures3d) {
        if (slot.texture) {
            slot.unit = take_texture_unit();
            slot.texture->tex.bind(slot.unit);
            Prg::setUniform(*entry, slot.unit);
        } else {
            Prg::setUniform(*entry, 0);
        }
    }
    for (auto& [entry, list] : texture3dLists) {
        units.clear();
        for (Tex3dSlot& slot : list) {
            if (slot.texture) {
                slot.unit = take_texture_unit();
                slot.texture->tex.bind(slot.unit);
                units.push_back(slot.unit);
            } else {
                units.push_back(0);
            }
        }
        Prg::setUniform1iv(*entry, count_of(units), units.data());
    }
    for (auto& [e, v] : ints) {
        Prg::setUniform(*e, v);
    }
    for (auto& [e, v] : ivec2s) {
        Prg::setUniform(*e, v);
    }
    for (auto& [e, v] : ivec3s) {
        Prg::setUniform(*e, v.x, v.y, v.z);
    }
    for (auto& [e, v] : ivec4s) {
        Prg::setUniform(*e, v);
    }
    for (auto& [e, v] : floats) {
        Prg::setUniform(*e, v);
    }
    for (auto& [e, v] : vec2s) {
        Prg::setUniform(*e, v);
    }
    for (auto& [e, v] : vec3s) {
        Prg::setUniform(*e, v);
    }
    for (auto& [e, v] : vec4s) {
        Prg::setUniform(*e, v);
    }
    for (auto& [e, v] : intArrays) {
        Prg::setUniform1iv(*e, count_of(v), v.data());
    }
    for (auto& [e, v] : ivec2Arrays) {
        Prg::setUniform2iv(*e, count_of(v), &v.data()->x);
    }
    for (auto& [e, v] : ivec3Arrays) {
        Prg::setUniform3iv(*e, count_of(v), &v.data()->x);
    }
    for (auto& [e, v] : floatArrays) {
        Prg::setUniform1fv(*e, count_of(v), v.data());
    }
    for (auto& [e, v] : vec2Arrays) {
        Prg::setUniform2fv(*e, count_of(v), &v.data()->x);
    }
    for (auto& [e, v] : vec3Arrays) {
        Prg::setUniform3fv(*e, count_of(v), &v.data()->x);
    }
    for (auto& [e, v] : vec4Arrays) {
        Prg::setUniform4fv(*e, count_of(v), &v.data()->x);
    }
    for (auto& [e, v] : mat3Arrays) {
        // An empty vector may have a null data pointer, which must not be dereferenced, so it is
        // sent as count 0 with nullptr.
        Prg::setUniformMat3(*e, count_of(v), v.empty() ? nullptr : v.data()->data());
    }
    for (auto& [e, v] : mat4Arrays) {
        Prg::setUniformMat4(*e, count_of(v), v.empty() ? nullptr : v.data()->m);
    }
    for (size_t i = 0; i < storageBuffers.size(); ++i) {
        // Binding numbers without a buffer hold null, and whatever GL has bound there is left
        // alone.
        if (storageBuffers[i] != nullptr) {
            storageBuffers[i]->bindBase(static_cast<i32>(i));
        }
    }
}

// Walks the texture and image caches in the reverse order of bind. give_back_texture_unit is given
// no unit number, so the calls must equal the units taken; the same validity tests as in bind see
// to that while the textures stay unchanged. Three valid textures and one invalid one mean three
// calls.
void Shader::unbind() {
    for (auto& [e, list] : texture3dLists) {
        for (Tex3dSlot& slot : list) {
            if (slot.texture) {
                give_back_texture_unit();
                slot.unit = 0;
            }
        }
    }
    for (auto& [e, slot] : textures3d) {
        if (slot.texture) {
            give_back_texture_unit();
            slot.unit = 0;
        }
    }
    for (auto& [e, list] : imageLists) {
        for (ImageSlot& slot : list) {
            if (slot.texture.isValid()) {
                // Needs the unit that bind stored, so it has to run before slot.unit is reset.
                slot.texture.unbindImage(slot.unit, slot.level);
                give_back_image_unit();
                slot.unit = 0;
            }
        }
    }
    for (auto& [e, slot] : images) {
        if (slot.texture.isValid()) {
            slot.texture.unbindImage(slot.unit, slot.level);
            give_back_image_unit();
            slot.unit = 0;
        }
    }
    for (auto& [e, list] : textureLists) {
        for (TexSlot& slot : list) {
            if (slot.texture.isValid()) {
                give_back_texture_unit();
                slot.unit = 0;
            }
        }
    }
    for (auto& [e, slot] : textures) {
        if (slot.texture.isValid()) {
            give_back_texture_unit();
            slot.unit = 0;
        }
    }
    program->unuse();
}

void Shader::dispatchCompute(i32 x, i32 y, i32 z) {
    bind();
    gl_dispatch_compute(x, y, z);
    unbind();
}

// --- Factory ---

struct ShaderFactory::Impl {
    // Keeps a reference to each program, so one that no Shader uses any more stays available until
    // clearCache.
    std::unordered_map<std::string, std::shared_ptr<ShaderHandleBase>> programs;
};

ShaderFactory::ShaderFactory() : impl(std::make_unique<Impl>()) {}
ShaderFactory::~ShaderFactory() = default;
// Moving leaves the source with a null impl, so a moved-from factory must be assigned to before it
// is used again.
ShaderFactory::ShaderFactory(ShaderFactory&&) noexcept = default;
ShaderFactory& ShaderFactory::operator=(ShaderFactory&&) noexcept = default;

// Returns the program cached under the key, or creates and caches it. The key joins the vertex
// defines, the fragment defines, both names and a suffix: defines A and B with names sky and fog
// give ABskyfogVertFrag. The order of defines counts, so B before A is another key and another
// program.
Shader ShaderFactory::instanceVertFrag(const std::string& vertName, const std::string& fragName,
                                       const std::vector<std::string>& vertDefines,
                                       const std::vector<std::string>& fragDefines) {
    std::string key;
    for (const std::string& l : vertDefines) {
        key += l;
    }
    for (const std::string& l : fragDefines) {
        key += l;
    }
    key += vertName + fragName + "VertFrag";
    auto it = impl->programs.find(key);
    if (it != impl->programs.end()) {
        return Shader(it->second);
    }
    auto handle = std::make_shared<ShaderHandleVertFrag>(vertName + ".vert", fragName + ".frag", vertDefines,
                                                         fragDefines);
    impl->programs.emplace(key, handle);
    return Shader(std::move(handle));
}

// Uses one base name for both stages: sky stands for sky.vert and sky.frag.
Shader ShaderFactory::instanceVertFrag(const std::string& name, const std::vector<std::string>& vertDefines,
                                       const std::vector<std::string>& fragDefines) {
    return instanceVertFrag(name, name, vertDefines, fragDefines);
}

Shader ShaderFactory::instanceCompute(const std::string& name, const std::vector<std::string>& defines) {
    std::string key;
    for (const std::string& l : defines) {
        key += l;
    }
    // The suffix keeps compute keys apart from vertex and fragment keys: without defines, sky
    // becomes skyCompute here and skyskyVertFrag there.
    key += name + "Compute";
    auto it = impl->programs.find(key);
    if (it != impl->programs.end()) {
        return Shader(it->second);
    }
    auto handle = std::make_shared<ShaderHandleCompute>(name + ".comp", defines);
    impl->programs.emplace(key, handle);
    return Shader(std::move(handle));
}

// Drops only the factory's references. Shaders already handed out keep their programs alive, and
// the next request for a key creates a new program.
void ShaderFactory::clearCache() {
    impl->programs.clear();
}
size_t ShaderFactory::cachedProgramCount() const {
    return impl->programs.size();
}

} // namespace Kavo
