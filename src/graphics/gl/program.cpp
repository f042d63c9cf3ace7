/*
 * Wraps GL shader and program objects: Shd compiles one stage, Prg links the attached stages and
 * sets uniforms. The usual path is setSource, compile, attach, link, use, then setUniform; a
 * failed compile or link returns false, and printError logs GL's text. Each object owns its GL
 * name, and a moved-from one holds 0, which the destructors skip. Construction, use and
 * destruction all need a current context that knows the name.
 */
#include "graphics/gl/program.h"

#include <utility>

#include "graphics/gl/gl_api.h"
#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

// --- Shd ---

Shd::Shd(ShdType type) {
    GLenum glType = 0;
    switch (type) {
    case ShdType::Fragment:
        glType = GL_FRAGMENT_SHADER;
        break;
    case ShdType::Vertex:
        glType = GL_VERTEX_SHADER;
        break;
    case ShdType::Compute:
        glType = GL_COMPUTE_SHADER;
        break;
    default:
        dump_core_and_abort("Unknown shader type");
    }
    glName = glCreateShader(glType);
    if (glName == 0) {
        dump_core_and_abort("Unable to generate shader");
    }
}

Shd::~Shd() {
    // GL defers deleting a shader that is still attached until it is detached, so a Shd may be
    // destroyed before its program.
    if (glName != 0) {
        glDeleteShader(glName);
    }
}

Shd::Shd(Shd&& o) noexcept : glName(std::exchange(o.glName, 0u)) {}

Shd& Shd::operator=(Shd&& o) noexcept {
    // Without this check a self-move would delete the shader and then keep its dead name.
    if (this != &o) {
        if (glName != 0) {
            glDeleteShader(glName);
        }
        glName = std::exchange(o.glName, 0u);
    }
    return *this;
}

void Shd::setSource(const std::string& source) {
    const char* text = source.c_str();
    // The null length array makes GL read up to the terminating zero. GL copies the text, so
    // source need not outlive the call.
    glShaderSource(glName, 1, &text, nullptr);
}

bool Shd::compile() {
    glCompileShader(glName);
    GLint status = 0;
    glGetShaderiv(glName, GL_COMPILE_STATUS, &status);
    return status != 0;
}

std::string Shd::infoLog() const {
    GLint n = 0;
    glGetShaderiv(glName, GL_INFO_LOG_LENGTH, &n);
    // GL's length includes the terminating zero, so the string is filled at full length and then
    // cut at the first zero: a length of 6 for "error" gives 5 characters. A length of 0 gives an
    // empty string.
    std::string log(KAVO_CAST(u64, n), '\0');
    if (n > 0) {
        glGetShaderInfoLog(glName, n, nullptr, log.data());
        log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
    }
    return log;
}

void Shd::printError(const std::string& shaderName) const {
    const std::string text = shaderName + "\n" + infoLog();
    KAVO_LOG_ERROR("%s", text.c_str());
}

// --- Prg ---

Prg::Prg(bool reportMissingUniforms) : reportMissing(reportMissingUniforms) {
    glName = glCreateProgram();
    if (glName == 0) {
        dump_core_and_abort("Unable to generate shader program");
    }
}

Prg::~Prg() {
    if (glName != 0) {
        glDeleteProgram(glName);
    }
}

Prg::Prg(Prg&& o) noexcept : glName(std::exchange(o.glName, 0u)), reportMissing(o.reportMissing) {}

Prg& Prg::operator=(Prg&& o) noexcept {
    if (this != &o) {
        if (glName != 0) {
            glDeleteProgram(glName);
        }
        glName = std::exchange(o.glName, 0u);
        reportMissing = o.reportMissing;
    }
    return *this;
}

void Prg::use() const {
    glUseProgram(glName);
}
void Prg::unuse() const {
    glUseProgram(0);
}
void Prg::attach(const Shd& shader) {
    glAttachShader(glName, shader.name());
}
// After a successful link the program keeps its executable, so detaching does not affect drawing.
void Prg::detach(const Shd& shader) {
    glDetachShader(glName, shader.name());
}

// A successful relink resets uniforms to their initial values and may move them, so locations must
// be fetched again.
bool Prg::link() {
    glLinkProgram(glName);
    GLint status = 0;
    glGetProgramiv(glName, GL_LINK_STATUS, &status);
    return status != 0;
}

// GL judges the program against the state current at this moment, so the answer holds only for a
// draw made with that same state.
bool Prg::validate() {
    glValidateProgram(glName);
    GLint status = 0;
    glGetProgramiv(glName, GL_VALIDATE_STATUS, &status);
    return status != 0;
}

// The location is -1 when the name is unknown or the linker dropped an unused uniform. setUniform
// may still be given it, as GL silently ignores location -1.
i32 Prg::getLocation(const std::string& uniformName) const {
    const i32 location = glGetUniformLocation(glName, uniformName.c_str());
    if (location < 0 && reportMissing) {
        KAVO_LOG_WARN("Unable to get uniform location: %s", uniformName.c_str());
    }
    return location;
}

std::string Prg::infoLog() const {
    GLint n = 0;
    glGetProgramiv(glName, GL_INFO_LOG_LENGTH, &n);
    std::string log(KAVO_CAST(u64, n), '\0');
    if (n > 0) {
        glGetProgramInfoLog(glName, n, nullptr, log.data());
        log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
    }
    return log;
}

void Prg::printError() const {
    const std::string log = infoLog();
    KAVO_LOG_ERROR("%s", log.c_str());
}

// The setters never pass glName: they write to whichever program is in use, so call use() on this
// one first. The argument type picks the GL call, and it must suit the uniform: 1.0f sent to an
// int or sampler uniform gives GL_INVALID_OPERATION.
void Prg::setUniform(i32 l, i32 v) {
    glUniform1i(l, v);
}
void Prg::setUniform(i32 l, Vec2i v) {
    glUniform2i(l, v.x, v.y);
}
void Prg::setUniform(i32 l, i32 x, i32 y, i32 z) {
    glUniform3i(l, x, y, z);
}
void Prg::setUniform(i32 l, Vec4i v) {
    glUniform4i(l, v.x, v.y, v.z, v.w);
}
void Prg::setUniform(i32 l, r32 v) {
    glUniform1f(l, v);
}
void Prg::setUniform(i32 l, Vec2 v) {
    glUniform2f(l, v.x, v.y);
}
void Prg::setUniform(i32 l, Vec3 v) {
    glUniform3f(l, v.x, v.y, v.z);
}
void Prg::setUniform(i32 l, Vec4 v) {
    glUniform4f(l, v.x, v.y, v.z, v.w);
}
// In the array setters n counts uniform elements, not numbers: setUniform3iv with n = 2 reads 6
// ints from d.
void Prg::setUniform1iv(i32 l, i32 n, const i32* d) {
    glUniform1iv(l, n, d);
}
void Prg::setUniform2iv(i32 l, i32 n, const i32* d) {
    glUniform2iv(l, n, d);
}
void Prg::setUniform3iv(i32 l, i32 n, const i32* d) {
    glUniform3iv(l, n, d);
}
void Prg::setUniform1fv(i32 l, i32 n, const r32* d) {
    glUniform1fv(l, n, d);
}
void Prg::setUniform2fv(i32 l, i32 n, const r32* d) {
    glUniform2fv(l, n, d);
}
void Prg::setUniform3fv(i32 l, i32 n, const r32* d) {
    glUniform3fv(l, n, d);
}
void Prg::setUniform4fv(i32 l, i32 n, const r32* d) {
    glUniform4fv(l, n, d);
}
// GL_FALSE means d is read column by column, without transposing. n counts matrices, so
// setUniformMat4 with n = 2 reads 32 floats.
void Prg::setUniformMat2(i32 l, i32 n, const r32* d) {
    glUniformMatrix2fv(l, n, GL_FALSE, d);
}
void Prg::setUniformMat3(i32 l, i32 n, const r32* d) {
    glUniformMatrix3fv(l, n, GL_FALSE, d);
}
void Prg::setUniformMat4(i32 l, i32 n, const r32* d) {
    glUniformMatrix4fv(l, n, GL_FALSE, d);
}

} // namespace Kavo
