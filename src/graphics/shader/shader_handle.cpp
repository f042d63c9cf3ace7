/*
 * Turns GLSL text into linked GL programs and rebuilds the compute and vertex/fragment ones in
 * place while the process runs. Text flows from load_shader or a disk read through
 * preprocess_shader_source into a shader object, then into the program held by the base class. The
 * two reloadable handles remember their source paths, define lines and the last text that linked,
 * which a failed reload falls back to. A reload relinks the same program and raises a flag that
 * consumeReloaded hands to the first caller.
 */
#include "graphics/shader/shader_handle.h"

#include "graphics/shader/shader_preprocessor.h"
#include "resources/resources.h"
#include "utils/chrono.h"
#include "utils/file.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/path.h"

namespace Kavo {

// Seconds: after a reload at 5.0, a call at 5.05 returns at once and one at 5.2 goes ahead.
static constexpr r64 kReloadInterval = 0.1;

// GLSL wants #version before other code, so it leads. Define lines are copied as given, so the
// caller writes the whole directive, such as "#define N 4".
std::string shader_prefix(const std::vector<std::string>& defines) {
    std::string prefix = "#version 450\n";
    for (const std::string& line : defines) {
        prefix += line;
        prefix += '\n';
    }
    return prefix;
}

// Loads one stage: embedded text, or the file from disk; fills its source path and current source.
static void load_shader(const std::string& fileName, const std::string& prefix, std::string* sourcePath,
                        std::string* currentSource, std::vector<std::string>* includedFiles) {
    // The embedded text wins over a file of the same name. Either way sourcePath ends up as the
    // file a later reload reads.
    const ShaderSource embedded = get_shader_source(fileName.c_str());
    std::string text;
    if (embedded.source != nullptr) {
        text = embedded.source;
        *sourcePath = embedded.fullPath;
    } else {
        // An unreadable file does not stop the load: the stage goes to the compiler with just the
        // prefix as its text.
        if (!read_entire_file(fileName, &text)) {
            KAVO_LOG_ERROR("Error reading shader: %s", fileName.c_str());
            text.clear();
        }
        *sourcePath = fileName;
    }
    *currentSource = preprocess_shader_source(prefix + text, includedFiles, false);
}

ShaderHandleBase::ShaderHandleBase() : program(true) {}
ShaderHandleBase::ShaderHandleBase(bool reportMissingUniforms) : program(reportMissingUniforms) {}
ShaderHandleBase::~ShaderHandleBase() = default;

void ShaderHandleBase::validate() {
    if (!program.validate()) {
        program.printError();
        clean_exit("Shader failed validation", 1);
    }
}

// Reading clears the flag, so several reloads between two calls count as one. Relinking resets
// uniform values and can move their locations, so code that caches either needs this signal.
bool ShaderHandleBase::consumeReloaded() {
    const bool was = reloaded;
    reloaded = false;
    return was;
}

// --- Compute ---

ShaderHandleCompute::ShaderHandleCompute(const std::string& fileName, const std::vector<std::string>& defines)
    : computeShader(ShdType::Compute), defineLines(defines), lastReloadTime(time_now_seconds()) {
    load_shader(fileName, shader_prefix(defineLines), &sourcePath, &currentSource, &includedFiles);
    computeShader.setSource(currentSource);
    if (!computeShader.compile()) {
        // Prints the preprocessed text because line numbers in the GL log refer to it, not to the
        // file: the prefix is added, includes are expanded and blank lines are gone.
        print_shader_source(currentSource);
        computeShader.printError(fileName);
        clean_exit("Shader compilation failed", 1);
    }
    program.attach(computeShader);
    if (!program.link()) {
        program.printError();
        clean_exit("Shader linking failed", 1);
    }
}

ShaderHandleCompute::~ShaderHandleCompute() = default;

void ShaderHandleCompute::reloadShader(r64 now) {
    if (lastReloadTime + kReloadInterval > now) {
        return;
    }
    const std::string prefix = shader_prefix(defineLines);
    std::string text;
    // Leaving here changes nothing, not even lastReloadTime, so the next call tries the file again
    // without waiting.
    if (!read_entire_file(sourcePath, &text)) {
        KAVO_LOG_ERROR("Error reading compute shader from %s", sourcePath.c_str());
        return;
    }
    // The preprocessor appends to the list, so old entries must go first. Passing true makes it
    // read includes from disk as well.
    includedFiles.clear();
    const std::string newSource = preprocess_shader_source(prefix + text, &includedFiles, true);
    computeShader.setSource(newSource);
    bool compiled = computeShader.compile();
    // The shader object now holds the rejected text. The old text is compiled again so that the
    // link below rebuilds the previous program.
    if (!compiled) {
        print_shader_source(newSource);
        computeShader.printError(sourcePath);
        computeShader.setSource(currentSource);
        computeShader.compile();
    }
    if (program.link()) {
        if (compiled) {
            currentSource = newSource;
            KAVO_LOG_INFO("Reloaded: %s", path_stem(sourcePath).c_str());
        }
    } else {
        // Text can compile and still not link. currentSource has not been replaced yet, so it
        // still holds the version to return to.
        program.printError();
        computeShader.setSource(currentSource);
        computeShader.compile();
        program.link();
    }
    // Set after a failed attempt too, since the program was relinked then as well.
    reloaded = true;
    lastReloadTime = now;
}

// --- Vertex and fragment ---

ShaderHandleVertFrag::ShaderHandleVertFrag(const std::string& vertFileName, const std::string& fragFileName,
                                           const std::vector<std::string>& vertDefines,
                                           const std::vector<std::string>& fragDefines)
    : vertexShader(ShdType::Vertex), fragmentShader(ShdType::Fragment), vertDefineLines(vertDefines),
      fragDefineLines(fragDefines), lastReloadTime(time_now_seconds()) {
    const std::string vertPrefix = shader_prefix(vertDefineLines);
    load_shader(vertFileName, vertPrefix, &vertSourcePath, &vertCurrentSource, &includedFiles);
    vertexShader.setSource(vertCurrentSource);
    if (!vertexShader.compile()) {
        print_shader_source(vertCurrentSource);
        vertexShader.printError(vertFileName);
        clean_exit("Vertex shader compilation failed", 1);
    }
    // An empty fragment list means the vertex defines apply to both stages: {"#define N 4"} and {}
    // give N = 4 in each. To differ, the fragment stage needs at least one line of its own.
    const std::string fragPrefix = fragDefineLines.empty() ? vertPrefix : shader_prefix(fragDefineLines);
    load_shader(fragFileName, fragPrefix, &fragSourcePath, &fragCurrentSource, &includedFiles);
    fragmentShader.setSource(fragCurrentSource);
    if (!fragmentShader.compile()) {
        print_shader_source(fragCurrentSource);
        fragmentShader.printError(fragFileName);
        clean_exit("Fragment shader compilation failed", 1);
    }
    program.attach(vertexShader);
    program.attach(fragmentShader);
    if (!program.link()) {
        print_shader_source(fragCurrentSource);
        program.printError();
        clean_exit("Shader linking failed", 1);
    }
}

// Members go in reverse order: fragment shader, vertex shader, then the base's program.
ShaderHandleVertFrag::~ShaderHandleVertFrag() = default;

void ShaderHandleVertFrag::reloadShader(r64 now) {
    if (lastReloadTime + kReloadInterval > now) {
        return;
    }
    const std::string vertPrefix = shader_prefix(vertDefineLines);
    const std::string fragPrefix = fragDefineLines.empty() ? vertPrefix : shader_prefix(fragDefineLines);
    std::string vertText;
    if (!read_entire_file(vertSourcePath, &vertText)) {
        KAVO_LOG_ERROR("Error reading vertex shader from %s", vertSourcePath.c_str());
        return;
    }
    includedFiles.clear();
    const std::string newVert = preprocess_shader_source(vertPrefix + vertText, &includedFiles, true);
    std::string fragText;
    if (!read_entire_file(fragSourcePath, &fragText)) {
        KAVO_LOG_ERROR("Error reading fragment shader from %s", fragSourcePath.c_str());
        return;
    }
    const std::string newFrag = preprocess_shader_source(fragPrefix + fragText, &includedFiles, true);

    // Returns whether the new text compiled. On failure the stage goes back to its last good text,
    // so one broken stage does not keep the other from being linked.
    auto compile_stage = [](Shd& shader, const std::string& text, const std::string& current,
                            const std::string& path) {
        shader.setSource(text);
        if (shader.compile()) {
            return true;
        }
        print_shader_source(text);
        shader.printError(path);
        shader.setSource(current);
        shader.compile();
        return false;
    };
    const bool vertOk = compile_stage(vertexShader, newVert, vertCurrentSource, vertSourcePath);
    const bool fragOk = compile_stage(fragmentShader, newFrag, fragCurrentSource, fragSourcePath);
    // With a good vertex text and a broken fragment text, the new vertex stage is linked with the
    // old fragment stage. If that links, vertCurrentSource moves on, fragCurrentSource stays and
    // no reload is logged.
    if (program.link()) {
        if (vertOk) {
            vertCurrentSource = newVert;
        }
        if (fragOk) {
            fragCurrentSource = newFrag;
        }
        if (vertOk && fragOk) {
            KAVO_LOG_INFO("Reloaded: %s", path_stem(vertSourcePath).c_str());
        }
    } else {
        // Both stages go back, even one that compiled, because the two current sources are the
        // pair that last linked together.
        program.printError();
        vertexShader.setSource(vertCurrentSource);
        vertexShader.compile();
        fragmentShader.setSource(fragCurrentSource);
        fragmentShader.compile();
        program.link();
    }
    reloaded = true;
    lastReloadTime = now;
}

// --- Built from texts ---

ShaderHandleText::ShaderHandleText()
    : ShaderHandleBase(false), vertexShader(ShdType::Vertex), fragmentShader(ShdType::Fragment) {}
ShaderHandleText::~ShaderHandleText() = default;

std::shared_ptr<ShaderHandleText> ShaderHandleText::build(const std::string& name, const std::string& vertSource,
                                                          const std::string& fragSource) {
    // The constructor is private, so std::make_shared could not call it. An early return below
    // drops this sole owner and so destroys the half-built handle.
    std::shared_ptr<ShaderHandleText> handle(new ShaderHandleText());
    handle->vertexShader.setSource(vertSource);
    if (!handle->vertexShader.compile()) {
        handle->vertexShader.printError(name + " (vertex stage)");
        return nullptr;
    }
    handle->fragmentShader.setSource(fragSource);
    if (!handle->fragmentShader.compile()) {
        handle->fragmentShader.printError(name + " (fragment stage)");
        return nullptr;
    }
    handle->program.attach(handle->vertexShader);
    handle->program.attach(handle->fragmentShader);
    if (!handle->program.link()) {
        KAVO_LOG_ERROR("%s: %s", name.c_str(), handle->program.infoLog().c_str());
        return nullptr;
    }
    return handle;
}

} // namespace Kavo
