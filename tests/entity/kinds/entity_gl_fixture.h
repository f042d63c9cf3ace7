#pragma once
// What the entity kind tests share: the renderer tests' scene host on
// headless llvmpipe, with a real texture factory decoding on a GL worker over
// a shared context, and a perspective view-projection.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include <EGL/egl.h>

#include "graphics/gl/gl_async_worker.h"
#include "graphics/gl/gl_context.h"
#include "graphics/texture/texture_factory.h"
#include "video_test_support.h"

namespace Kavo::test {

class EntityGlHost : public TestHost {
public:
    TextureFactory* getTextureFactory() override { return factory.get(); }
    // Contexts shared with the headless test context (read-back threads).
    std::unique_ptr<GlContext> createSharedContext() override {
        return GlContext::New::createSharedEgl(display, context);
    }

    bool startFactory() {
        // The headless test context is current: the worker shares with it.
        display = eglGetCurrentDisplay();
        context = eglGetCurrentContext();
        if (!worker.start(createSharedContext())) {
            return false;
        }
        // Held by pointer: the factory's inline default constructor needs its private parts.
        factory = std::make_unique<TextureFactory>(TextureFactory::create());
        factory->setAsyncWorker(&worker);
        return true;
    }
    // Waits for every decode posted so far, then hands the results to their textures.
    bool finishLoads() {
        std::promise<void> done;
        std::future<void> f = done.get_future();
        worker.post([&done] { done.set_value(); });
        // Decodes take milliseconds; the bound keeps a broken worker from hanging the test.
        if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            return false;
        }
        factory->update();
        return true;
    }

    void* display = nullptr;
    void* context = nullptr;
    GlAsyncWorker worker;
    std::unique_ptr<TextureFactory> factory;
};

class EntityGlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(render_thread_with_gl()) << gl_test_context_error();
        host = new EntityGlHost();
        ASSERT_TRUE(host->startFactory()) << "no shared GL context for the texture factory's worker";
    }
    static void TearDownTestSuite() {
        delete host;
        host = nullptr;
    }
    void SetUp() override { engine.projectPath = make_temp_dir("kavo-entity-project"); }

    static inline EntityGlHost* host = nullptr;
    FakeCaptureEngine engine{host};
    VideoSceneHost scene{&engine};
};

} // namespace Kavo::test
