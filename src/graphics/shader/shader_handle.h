#pragma once
// Shader program handles: one linked GL program each, built from embedded
// GLSL (or a file on disk when the name is not embedded) behind the prefix
// "#version 450" + the caller's define lines, run through the preprocessor.
// A compile or link failure at creation prints the numbered source and the
// GL info log and ends the process (status 1). reloadShader rebuilds from the
// files on disk and keeps the previous code when the new one fails; a call
// within 0.1 s of the previous reload (or of creation) does nothing. `now` is
// the process clock (time_now_seconds); tests pass times of their own.
//
// Made only by the shader factory; used with a GL context current.

#include <memory>
#include <string>
#include <vector>

#include "graphics/gl/program.h"
#include "utils/chrono.h"
#include "utils/types.h"

namespace Kavo {

class ShaderHandleBase {
public:
    ShaderHandleBase();
    explicit ShaderHandleBase(bool reportMissingUniforms);
    virtual ~ShaderHandleBase();
    ShaderHandleBase(const ShaderHandleBase&) = delete;
    ShaderHandleBase& operator=(const ShaderHandleBase&) = delete;

    void use() const { program.use(); }
    void unuse() const { program.unuse(); }
    i32 getLocation(const std::string& name) const { return program.getLocation(name); }
    // Ends the process with "Shader failed validation" when validation fails.
    void validate();
    bool consumeReloaded();
    std::vector<std::string> getIncludedFiles() const { return includedFiles; }
    u32 programName() const { return program.name(); }

protected:
    Prg program;
    bool reloaded = false;
    std::vector<std::string> includedFiles;
};

class ShaderHandleCompute : public ShaderHandleBase {
public:
    ShaderHandleCompute(const std::string& fileName, const std::vector<std::string>& defines);
    ~ShaderHandleCompute() override;
    void reloadShader(r64 now = time_now_seconds());

    const std::string& getSourcePath() const { return sourcePath; }
    const std::string& getCurrentSource() const { return currentSource; }

private:
    Shd computeShader;
    std::string sourcePath;
    std::string currentSource;
    std::vector<std::string> defineLines;
    r64 lastReloadTime = 0.0;
};

class ShaderHandleVertFrag : public ShaderHandleBase {
public:
    ShaderHandleVertFrag(const std::string& vertFileName, const std::string& fragFileName,
                         const std::vector<std::string>& vertDefines,
                         const std::vector<std::string>& fragDefines);
    ~ShaderHandleVertFrag() override;
    void reloadShader(r64 now = time_now_seconds());

    const std::string& getVertSourcePath() const { return vertSourcePath; }
    const std::string& getFragSourcePath() const { return fragSourcePath; }
    const std::string& getVertCurrentSource() const { return vertCurrentSource; }
    const std::string& getFragCurrentSource() const { return fragCurrentSource; }

private:
    Shd vertexShader;
    Shd fragmentShader;
    std::string vertSourcePath;
    std::string vertCurrentSource;
    std::string fragSourcePath;
    std::string fragCurrentSource;
    std::vector<std::string> vertDefineLines;
    std::vector<std::string> fragDefineLines;
    r64 lastReloadTime = 0.0;
};

// A program built from texts held by the caller (code from outside the program,
// such as a shader fetched from a sharing service). Unlike the handles above a
// failed compile or link is no fault of the program: `build` logs the GL info
// log and returns null. The texts are compiled as given (no preprocessor, so
// no includes are read) and missing uniforms are not reported.
class ShaderHandleText : public ShaderHandleBase {
public:
    static std::shared_ptr<ShaderHandleText> build(const std::string& name, const std::string& vertSource,
                                                   const std::string& fragSource);
    ~ShaderHandleText() override;

private:
    ShaderHandleText();
    Shd vertexShader;
    Shd fragmentShader;
};

// "#version 450\n" followed by every define line and a line feed.
std::string shader_prefix(const std::vector<std::string>& defines);

} // namespace Kavo
