#include "gl_test_env.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "graphics/gl/global.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace Kavo::test {

namespace {

GLFWwindow* create_test_window() {
    if (!glfwInit()) {
        std::fprintf(stderr, "glfwInit failed: no display?\n");
        return nullptr;
    }
    gl_set_window_hints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* w = glfwCreateWindow(64, 64, "kavo graphics test", nullptr, nullptr);
    if (w == nullptr) {
        std::fprintf(stderr, "window creation failed\n");
        return nullptr;
    }
    glfwMakeContextCurrent(w);
    kavo_graphics_init();
    gl_set_render_thread_state(false);
    return w;
}

GLFWwindow* shared_test_window() {
    static GLFWwindow* window = create_test_window();
    return window;
}

} // namespace

GLFWwindow* gl_test_window() {
    GLFWwindow* window = shared_test_window();
    if (window == nullptr) {
        std::abort();
    }
    return window;
}

bool gl_test_context() {
    return shared_test_window() != nullptr;
}

std::vector<u8> encode_png(i32 width, i32 height, const std::vector<u8>& rgba) {
    std::vector<u8> out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* v = static_cast<std::vector<u8>*>(context);
            const u8* bytes = static_cast<const u8*>(data);
            v->insert(v->end(), bytes, bytes + size);
        },
        &out, width, height, 4, rgba.data(), width * 4);
    return out;
}

std::string make_temp_dir(const char* tag) {
    std::random_device rd;
    const auto dir = std::filesystem::temp_directory_path() /
                     (std::string("kavo_") + tag + "_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace Kavo::test
