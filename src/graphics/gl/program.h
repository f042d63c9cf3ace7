#pragma once
// Kavo::Prg and Kavo::Shd: the thinnest layer over GL program and shader
// objects. No policy here: callers decide what a failed compile or link means.
// Uniform setters use the plain glUniform* entry points, so they act on the
// program currently in use.

#include <string>

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

enum class ShdType : i32 { Fragment = 0, Vertex = 1, Compute = 2 };

class Shd {
public:
    explicit Shd(ShdType type); // "Unknown shader type" for values outside the enum
    ~Shd();
    Shd(Shd&& other) noexcept;
    Shd& operator=(Shd&& other) noexcept;
    Shd(const Shd&) = delete;
    Shd& operator=(const Shd&) = delete;

    void setSource(const std::string& source);
    bool compile();
    // Logs name + "\n" + info log at error level.
    void printError(const std::string& shaderName) const;
    std::string infoLog() const;
    u32 name() const { return glName; }

private:
    u32 glName = 0;
};

class Prg {
public:
    explicit Prg(bool reportMissingUniforms);
    ~Prg();
    Prg(Prg&& other) noexcept;
    Prg& operator=(Prg&& other) noexcept;
    Prg(const Prg&) = delete;
    Prg& operator=(const Prg&) = delete;

    void use() const;
    void unuse() const;
    void attach(const Shd& shader);
    void detach(const Shd& shader);
    bool link();
    bool validate();
    // Negative when the program has no such active uniform (warned when reporting is on).
    i32 getLocation(const std::string& uniformName) const;
    void printError() const;
    std::string infoLog() const;
    u32 name() const { return glName; }

    static void setUniform(i32 location, i32 v);
    static void setUniform(i32 location, Vec2i v);
    static void setUniform(i32 location, i32 x, i32 y, i32 z);
    static void setUniform(i32 location, Vec4i v);
    static void setUniform(i32 location, r32 v);
    static void setUniform(i32 location, Vec2 v);
    static void setUniform(i32 location, Vec3 v);
    static void setUniform(i32 location, Vec4 v);
    // Arrays: count is the number of elements (vectors or matrices), not of scalars.
    static void setUniform1iv(i32 location, i32 count, const i32* data);
    static void setUniform2iv(i32 location, i32 count, const i32* data);
    static void setUniform3iv(i32 location, i32 count, const i32* data);
    static void setUniform1fv(i32 location, i32 count, const r32* data);
    static void setUniform2fv(i32 location, i32 count, const r32* data);
    static void setUniform3fv(i32 location, i32 count, const r32* data);
    static void setUniform4fv(i32 location, i32 count, const r32* data);
    static void setUniformMat2(i32 location, i32 count, const r32* data);
    static void setUniformMat3(i32 location, i32 count, const r32* data);
    static void setUniformMat4(i32 location, i32 count, const r32* data); // column-major

private:
    u32 glName = 0;
    bool reportMissing = false;
};

} // namespace Kavo
