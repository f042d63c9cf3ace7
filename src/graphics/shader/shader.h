#pragma once
// Kavo::Shader: the value through which renderers use a GPU program. It
// shares one program handle and caches, per value, the uniform values set on
// it by name; nothing reaches GL until bind(), which makes the program current,
// sends every cached value, takes texture/image units for its textures and
// binds storage buffers. unbind() gives the units back (nested binds must
// finish in reverse order). Values are moved, not copied.
//
// Kavo::ShaderFactory builds each distinct program (names + define lines) once
// and shares it among all values asking for the same key.

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "graphics/gl/buffers.h"
#include "graphics/shader/shader_handle.h"
#include "graphics/texture/texture.h"
#include "graphics/texture/texture_3d.h"
#include "math/vec.h"

namespace Kavo {

using Mat3 = std::array<r32, 9>; // column by column

class Shader {
public:
    Shader() = default;
    explicit Shader(std::shared_ptr<ShaderHandleBase> handle);
    Shader(Shader&&) noexcept = default;
    Shader& operator=(Shader&&) noexcept = default;
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;
    ~Shader();

    bool isValid() const { return program != nullptr; }
    ShaderHandleBase* getProgram() const { return program.get(); }

    // --- Setters: cache only, sent at bind ---
    void setTexture(const std::string& name, Texture texture);
    void setTextures(const std::string& name, const std::vector<Texture>& textures);
    void setImage(const std::string& name, Texture texture, i32 level);
    void setImages(const std::string& name, const std::vector<Texture>& textures, i32 level);
    void setTexture3d(const std::string& name, const Texture3d& texture);
    void setTextures3d(const std::string& name, const std::vector<Texture3d>& textures);
    void setInt(const std::string& name, i32 v);
    void setIVec2(const std::string& name, Vec2i v);
    void setIVec3(const std::string& name, Vec3i v);
    void setIVec4(const std::string& name, Vec4i v);
    void setFloat(const std::string& name, r32 v);
    void setVec2(const std::string& name, Vec2 v);
    void setVec3(const std::string& name, Vec3 v);
    void setVec4(const std::string& name, Vec4 v);
    void setIntArray(const std::string& name, const std::vector<i32>& v);
    void setIVec2Array(const std::string& name, const std::vector<Vec2i>& v);
    void setIVec3Array(const std::string& name, const std::vector<Vec3i>& v);
    void setFloatArray(const std::string& name, const std::vector<r32>& v);
    void setVec2Array(const std::string& name, const std::vector<Vec2>& v);
    void setVec3Array(const std::string& name, const std::vector<Vec3>& v);
    void setVec4Array(const std::string& name, const std::vector<Vec4>& v);
    void setMat3(const std::string& name, const Mat3& m);
    void setMat3Array(const std::string& name, const std::vector<Mat3>& v);
    void setMat4(const std::string& name, const Mat4& m);
    void setMat4Array(const std::string& name, const std::vector<Mat4>& v);
    // The buffer is owned by the caller and must outlive every bind using it.
    void setStorageBuffer(const Ssbo& buffer, i32 binding);

    void bind();
    void unbind();
    // bind, glDispatchCompute, unbind; no memory barrier.
    void dispatchCompute(i32 x, i32 y, i32 z);

    // Location of a name (looked up in GL once per value and name).
    i32 getLocation(const std::string& name);

private:
    using Entry = std::shared_ptr<i32>;
    struct TexSlot {
        Texture texture;
        i32 unit = 0;
    };
    struct ImageSlot {
        Texture texture;
        i32 unit = 0;
        i32 level = 0;
    };
    struct Tex3dSlot {
        std::shared_ptr<TextureHandle3d> texture;
        i32 unit = 0;
    };
    template <typename V> using Cache = std::vector<std::pair<Entry, V>>;
    template <typename V> void store(Cache<V>& cache, const std::string& name, V value);
    void clearCaches();

    std::shared_ptr<ShaderHandleBase> program;
    std::unordered_map<std::string, Entry> locations;
    Cache<TexSlot> textures;
    Cache<std::vector<TexSlot>> textureLists;
    Cache<ImageSlot> images;
    Cache<std::vector<ImageSlot>> imageLists;
    Cache<Tex3dSlot> textures3d;
    Cache<std::vector<Tex3dSlot>> texture3dLists;
    Cache<i32> ints;
    Cache<Vec2i> ivec2s;
    Cache<Vec3i> ivec3s;
    Cache<Vec4i> ivec4s;
    Cache<r32> floats;
    Cache<Vec2> vec2s;
    Cache<Vec3> vec3s;
    Cache<Vec4> vec4s;
    Cache<std::vector<i32>> intArrays;
    Cache<std::vector<Vec2i>> ivec2Arrays;
    Cache<std::vector<Vec3i>> ivec3Arrays;
    Cache<std::vector<r32>> floatArrays;
    Cache<std::vector<Vec2>> vec2Arrays;
    Cache<std::vector<Vec3>> vec3Arrays;
    Cache<std::vector<Vec4>> vec4Arrays;
    Cache<std::vector<Mat3>> mat3Arrays;
    Cache<std::vector<Mat4>> mat4Arrays;
    std::vector<const Ssbo*> storageBuffers;
};

class ShaderFactory {
public:
    ShaderFactory();
    ~ShaderFactory();
    ShaderFactory(ShaderFactory&&) noexcept;
    ShaderFactory& operator=(ShaderFactory&&) noexcept;

    // Program from vertName + ".vert" and fragName + ".frag".
    Shader instanceVertFrag(const std::string& vertName, const std::string& fragName,
                            const std::vector<std::string>& vertDefines,
                            const std::vector<std::string>& fragDefines);
    Shader instanceVertFrag(const std::string& name, const std::vector<std::string>& vertDefines,
                            const std::vector<std::string>& fragDefines);
    Shader instanceVertFrag(const std::string& name) { return instanceVertFrag(name, {}, {}); }
    // Program from name + ".comp".
    Shader instanceCompute(const std::string& name, const std::vector<std::string>& defines);
    void clearCache();
    size_t cachedProgramCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
