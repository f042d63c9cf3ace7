#pragma once
// ImageFilter: GPU post-process of one texture into an output texture of the
// same size with full-screen passes: separable blur (box or binomial
// kernels), unsharp-mask sharpening, edge-preserving blur, separable
// bilateral blur, separable median and a temporal motion blur.
//
// Render thread only. apply leaves the GL viewport at the output size.

#include <map>
#include <memory>

#include "graphics/gl/buffers.h"
#include "graphics/gl/program.h"
#include "graphics/im_draw/image_filter_settings.h"
#include "graphics/texture/texture.h"

namespace Kavo {

class ImageFilter {
public:
    static std::unique_ptr<ImageFilter> create();
    ImageFilter();
    ~ImageFilter();
    ImageFilter(const ImageFilter&) = delete;
    ImageFilter& operator=(const ImageFilter&) = delete;

    void apply(const ImageFilterSettings& settings, Texture input);
    // A new reference to the output; fetch it after each apply (a new input
    // size makes a new output texture).
    Texture getOutput() const { return output; }

    // Work textures, exposed for inspection: A holds the vertical pass, B the
    // latest full blur.
    Texture getWorkA() const { return workA; }
    Texture getWorkB() const { return workB; }
    i32 getCurrentKernel() const { return currentKernel; }

    // The settings panel (Dear ImGui, inside the caller's window): a "Filter"
    // tree node that edits the on/off switch and the settings in place. Needs
    // only a current ImGui frame, no GL (defined in image_filter_gui.cpp).
    static void drawGui(bool& applyFilter, ImageFilterSettings& settings);

    struct Program;

private:
    // Built on first use (a failed build of the embedded sources exits).
    Program& builtProgram(std::unique_ptr<Program>& slot, const char* fragmentName);
    Program& blurProgram(i32 kernel);
    void pass(Program& program, const Texture& target);

    std::map<i32, std::unique_ptr<Program>> blurPrograms; // built once per kernel
    std::unique_ptr<Program> sharpen;
    std::unique_ptr<Program> edgeSharp;
    std::unique_ptr<Program> bilateral;
    std::unique_ptr<Program> median;
    std::unique_ptr<Program> motionBlur;
    i32 currentKernel = 0;
    u32 framebuffer = 0;
    Vbo quadPositions;
    Vbo quadUvs;
    Vao quad;
    Texture workA;
    Texture workB;
    Texture previousBlur;
    Texture output;
};

} // namespace Kavo
