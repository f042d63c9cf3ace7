// The shared GL context and the asynchronous GL worker, and the texture
// factory built on them: ordered jobs, textures made on the worker sampled by
// the render thread, placeholders filled in place.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/gl_async_worker.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/target/target.h"
#include "graphics/texture/texture_factory.h"

namespace Kavo {
namespace {

// Checks that GL work done on a second thread's shared context reaches the render thread, which
// here is the test's own thread. The tests start a worker on the fixture's window, post jobs, and
// call drain before they look at what the jobs wrote. Textures from the factory need one step
// more: the decode runs on the worker, but the placeholder takes its result in update(), called on
// the test's thread after drain. sample_center then draws the texture and reads a pixel back, so
// the check covers what a shader sees as well as the reported size. Two tests on contexts come
// first and use no worker.
class AsyncWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { window = test::gl_test_window(); }

    // Waits until every job posted so far has run.
    static void drain(GlAsyncWorker& worker) {
        std::promise<void> done;
        auto f = done.get_future();
        // Jobs run in posting order, so once this marker has run, the jobs posted before it have
        // run too. The future also orders memory: what those jobs wrote can be read after the wait
        // without a lock.
        worker.post([&done] { done.set_value(); });
        // Jobs take milliseconds; the bound only keeps a broken worker from hanging the test.
        ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the GL worker did not run a job posted after the others within 60 s";
    }

    // Returns the four RGBA bytes that a shader gets from the middle of the texture. The target is
    // a single pixel, so the full-screen quad yields one fragment, and a 4 x 2 picture and a 1 x 1
    // placeholder can be read the same way.
    std::vector<u8> sample_center(Texture texture) {
        Texture color = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA,
                                        TextureFilter::Nearest, TextureWrap::ClampToEdge);
        RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
        Shader copy = shaders.instanceVertFrag("copy", {}, {});
        copy.setTexture("tex", texture);
        auto tri = meshes.instanceVertTex("full_render_quad");
        target.bind();
        // The target has a depth buffer that is not cleared here, so with the test on, the quad
        // could be rejected and the pixel would keep its old content. Afterwards the test is
        // switched on, whatever it was before.
        gl_set_depth_test(false);
        tri->draw(copy);
        gl_set_depth_test(true);
        target.unbind();
        std::vector<u8> px(4);
        color.download({px.data(), 4});
        return px;
    }

    GLFWwindow* window = nullptr;
    ShaderFactory shaders;
    MeshFactory meshes;
};

TEST_F(AsyncWorkerTest, SharedContextIsMadeOffTheMainThread) {
    std::unique_ptr<GlContext> context;
    // The join comes before the checks, so the context written by the other thread is visible
    // here. No main-thread runner is set: an EGL window needs none, unlike the native window in
    // the next test.
    std::thread([&] { context = GlContext::New::create(window); }).join();
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->isEgl());
    EXPECT_EQ(GlContext::New::create(nullptr), nullptr);
}

TEST_F(AsyncWorkerTest, NativeWindowContextsAreMadeOnTheMainThreadOnly) {
    // A window whose context is not EGL: shared contexts then need GLFW windows,
    // which X11 allows on the main thread only.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_NATIVE_CONTEXT_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* native = glfwCreateWindow(16, 16, "native", nullptr, nullptr);
    ASSERT_NE(native, nullptr);
    glfwMakeContextCurrent(window);

    std::unique_ptr<GlContext> onMain = GlContext::New::create(native);
    ASSERT_NE(onMain, nullptr);
    EXPECT_FALSE(onMain->isEgl());
    // Released while this thread may still destroy it directly: no runner is installed yet, and
    // native has to outlive the contexts made from it.
    onMain.reset();

    // Off the main thread without a runner: refused, nothing created.
    std::unique_ptr<GlContext> offMain;
    std::thread([&] { offMain = GlContext::New::create(native); }).join();
    EXPECT_EQ(offMain, nullptr);

    // With a runner, the creation is carried out by the main thread.
    std::mutex m;
    // The mutex m guards tasks and done, and this condition variable announces a change of either.
    // The worker thread adds tasks, the main thread takes them out and runs them.
    std::condition_variable cv;
    std::vector<std::function<void()>> tasks;
    bool done = false;
    // Called on the thread that wants a context made or destroyed. It queues the task and blocks
    // until the main thread has run it, which is why the queued closure may hold task and ran by
    // reference: this frame lives until f.wait() returns.
    GlContext::setMainThreadRunner([&](const std::function<void()>& task) {
        std::promise<void> ran;
        auto f = ran.get_future();
        {
            // The lock ends with this block, before f.wait(). Waiting with m held would deadlock,
            // since the main thread needs m to fetch the task.
            std::lock_guard<std::mutex> lock(m);
            tasks.push_back([&] {
                task();
                ran.set_value();
            });
        }
        cv.notify_all();
        f.wait();
    });
    std::thread::id creator;
    std::thread worker([&] {
        offMain = GlContext::New::create(native);
        offMain.reset(); // destruction goes through the runner too
        // Taken only after the create and the reset, because both go through the runner, which
        // locks m itself, and a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    while (!done) {
        // A timeout is no failure here: with no task queued the loop runs nothing, tests done
        // again and goes on waiting.
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return done || !tasks.empty(); });
        std::vector<std::function<void()>> run = std::move(tasks);
        tasks.clear();
        // The tasks run without the lock. As soon as one finishes, the worker goes on and needs m,
        // either to queue its next task or to set done.
        lock.unlock();
        for (auto& t : run) {
            creator = std::this_thread::get_id();
            t();
        }
        lock.lock();
    }
    lock.unlock();
    worker.join();
    // The runner refers to m, cv and tasks of this function, so it has to be removed before they
    // go out of scope. The worker has been joined, so no call to it is still in progress.
    GlContext::setMainThreadRunner(nullptr);
    // If the runner had never been used, creator would still hold the default id, which equals
    // that of no running thread, and the check would fail.
    EXPECT_EQ(creator, std::this_thread::get_id());
    glfwDestroyWindow(native);
    glfwMakeContextCurrent(window);
}

TEST_F(AsyncWorkerTest, JobsRunInOrderOnTheWorkerThread) {
    GlAsyncWorker worker;
    ASSERT_TRUE(worker.start(window));
    std::vector<char> order;
    std::thread::id jobThread;
    std::mutex m;
    worker.post([&] {
        std::lock_guard<std::mutex> lock(m);
        order.push_back('A');
        jobThread = std::this_thread::get_id();
    });
    worker.post([&] {
        std::lock_guard<std::mutex> lock(m);
        order.push_back('B');
    });
    worker.post([&] {
        std::lock_guard<std::mutex> lock(m);
        order.push_back('C');
    });
    drain(worker);
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(order, (std::vector<char>{'A', 'B', 'C'}));
    EXPECT_NE(jobThread, std::this_thread::get_id());
}

TEST_F(AsyncWorkerTest, DestroyingDiscardsQueuedJobs) {
    std::atomic<int> ran{0};
    std::promise<void> started;
    std::promise<void> release;
    // A shared_future can be copied into the job's closure, which a plain future cannot.
    auto releaseFuture = release.get_future().share();
    {
        GlAsyncWorker worker;
        ASSERT_TRUE(worker.start(window));
        worker.post([&, releaseFuture] {
            started.set_value();
            releaseFuture.wait();
            ++ran;
        });
        for (int i = 0; i < 5; ++i) {
            worker.post([&] { ++ran; });
        }
        // Waits until the first job is really running. Without this the stop could come before it
        // had begun, and the count below would no longer be certain.
        started.get_future().wait();
        // The stop comes before the running job ends, whatever the scheduler does.
        worker.requestStop();
        release.set_value();
    } // joins after the running job; the five queued ones never run
    // The running job counts once and the five behind it not at all; had the queue been worked
    // off, the result would be 6.
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(AsyncWorkerTest, TextureMadeOnTheWorkerIsSampledByTheRenderThread) {
    GlAsyncWorker worker;
    ASSERT_TRUE(worker.start(window));
    Texture made;
    worker.post([&made] {
        made = Texture::create({2, 2}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                               TextureWrap::ClampToEdge);
        const std::vector<u8> px(16, 0);
        std::vector<u8> green = px;
        for (int i = 0; i < 4; ++i) {
            // Byte 1 of each pixel is green and byte 3 alpha, so for i = 3 bytes 13 and 15 of the
            // 16 are set. All four texels are alike, and it does not matter which one the centre
            // sample hits.
            green[i * 4 + 1] = 255;
            green[i * 4 + 3] = 255;
        }
        made.uploadBytes({green.data(), 16});
        // The end of the job only says that the GL calls were issued. Finishing them here makes
        // the upload complete before the other context samples the texture.
        gl_finish();
    });
    drain(worker);
    ASSERT_TRUE(made.isValid());
    EXPECT_EQ(sample_center(made), (std::vector<u8>{0, 255, 0, 255}));
}

TEST_F(AsyncWorkerTest, TextureFactoryFillsPlaceholdersInPlace) {
    const std::string dir = test::make_temp_dir("images");
    std::vector<u8> rgba(4 * 2 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 250;
        rgba[i + 3] = 255;
    }
    const std::vector<u8> png = test::encode_png(4, 2, rgba);
    test::write_file(dir + "/my image.png", std::string(png.begin(), png.end()));

    GlAsyncWorker worker;
    ASSERT_TRUE(worker.start(window));
    // The factory is declared after the worker it points to, so it is destroyed first.
    TextureFactory factory = TextureFactory::create();
    factory.setAsyncWorker(&worker);

    EXPECT_FALSE(
        factory.instanceFromPath("", "texture", TextureFilter::Linear, TextureWrap::Repeat, TextureWrap::Repeat, true)
            .isValid());
    // The file on disk has a space in its name, so the request succeeds only if the factory
    // decodes %20.
    const std::string path = dir + "/my%20image.png";
    Texture a = factory.instanceFromPath(path, "texture", TextureFilter::Nearest, TextureWrap::Repeat,
                                         TextureWrap::Repeat, true);
    Texture b = factory.instanceFromPath(path, "texture", TextureFilter::Linear, TextureWrap::Repeat,
                                         TextureWrap::Repeat, false);
    // Both requests name the same path and share one texture, although their filters differ. Until
    // it is filled it reports LinearMipmap, which neither request asked for; after update() it has
    // the Nearest of the first request. No drain is needed before these checks, as the filling
    // belongs to update().
    EXPECT_EQ(a.getHandle(), b.getHandle());
    EXPECT_EQ(a.getSize().x, 1);
    EXPECT_EQ(a.getFilter(), TextureFilter::LinearMipmap);
    EXPECT_EQ(sample_center(a), (std::vector<u8>{0, 0, 0, 0}));

    drain(worker);
    factory.update();
    EXPECT_EQ(b.getSize().x, 4);
    EXPECT_EQ(b.getSize().y, 2);
    EXPECT_EQ(b.getFilter(), TextureFilter::Nearest);
    EXPECT_EQ(sample_center(b), (std::vector<u8>{250, 0, 0, 255}));

    // Bytes: identical content from another buffer hits the same entry.
    Texture c = factory.instanceFromData({png.data(), static_cast<i32>(png.size())}, TextureDataType::Png,
                                         TextureFilter::Nearest, TextureWrap::ClampToEdge,
                                         TextureWrap::Repeat, false);
    // A request from bytes reports its own filter at once, unlike the request by path above.
    EXPECT_EQ(c.getFilter(), TextureFilter::Nearest);
    const std::vector<u8> copy = png;
    Texture d =
        factory.instanceFromData({copy.data(), static_cast<i32>(copy.size())}, TextureDataType::Png,
                                 TextureFilter::Linear, TextureWrap::Repeat, TextureWrap::Repeat, true);
    EXPECT_EQ(c.getHandle(), d.getHandle());
    drain(worker);
    factory.update();
    EXPECT_EQ(d.getSize().x, 4);

    // A missing file stays a transparent 1 x 1 texture.
    Texture missing = factory.instanceFromPath(dir + "/nothing.png", "texture", TextureFilter::Linear,
                                               TextureWrap::Repeat, TextureWrap::Repeat, true);
    // Undecodable bytes stay a placeholder too.
    const std::vector<u8> junk = {1, 2, 3};
    Texture bad = factory.instanceFromData({junk.data(), 3}, TextureDataType::Png, TextureFilter::Linear,
                                           TextureWrap::Repeat, TextureWrap::Repeat, true);
    drain(worker);
    factory.update();
    EXPECT_EQ(missing.getSize().x, 1);
    EXPECT_EQ(bad.getSize().x, 1);
    EXPECT_EQ(sample_center(missing), (std::vector<u8>{0, 0, 0, 0}));
}

TEST_F(AsyncWorkerTest, JobsOutlivingTheFactoryStillHaveSomewhereToDeliver) {
    const std::string dir = test::make_temp_dir("images");
    const std::vector<u8> png = test::encode_png(2, 2, std::vector<u8>(16, 99));
    test::write_file(dir + "/a.png", std::string(png.begin(), png.end()));
    GlAsyncWorker worker;
    ASSERT_TRUE(worker.start(window));
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    // While this job waits, the worker cannot reach the decodes posted behind it, so they are
    // certain to run after the factory's destructor.
    worker.post([gateFuture] { gateFuture.wait(); }); // holds the decode back until the factory is gone
    {
        TextureFactory factory = TextureFactory::create();
        factory.setAsyncWorker(&worker);
        factory.instanceFromPath(dir + "/a.png", "texture", TextureFilter::Linear, TextureWrap::Repeat,
                                 TextureWrap::Repeat, true);
        factory.instanceFromData({png.data(), static_cast<i32>(png.size())}, TextureDataType::Png,
                                 TextureFilter::Linear, TextureWrap::Repeat, TextureWrap::Repeat, true);
    }
    gate.set_value();
    drain(worker); // the decodes run and queue into storage the jobs keep alive
}

TEST_F(AsyncWorkerTest, DroppedPlaceholderDiscardsTheDecodedTexture) {
    const std::string dir = test::make_temp_dir("images");
    const std::vector<u8> png = test::encode_png(2, 2, std::vector<u8>(16, 128));
    test::write_file(dir + "/a.png", std::string(png.begin(), png.end()));
    GlAsyncWorker worker;
    ASSERT_TRUE(worker.start(window));
    TextureFactory factory = TextureFactory::create();
    factory.setAsyncWorker(&worker);
    u32 placeholderName = 0;
    {
        Texture t = factory.instanceFromPath(dir + "/a.png", "texture", TextureFilter::Linear, TextureWrap::Repeat,
                                             TextureWrap::Repeat, true);
        // Only the GL name is kept. The handle t ends with this block, so nothing in the test
        // holds the placeholder when the decode is delivered.
        placeholderName = t.getGlName();
    }
    drain(worker);
    factory.update();
    // GL may hand a freed name out again, so this also fails if a decoded texture that received
    // the same name is still alive.
    EXPECT_FALSE(glIsTexture(placeholderName));
    // A new request decodes again and fills its own placeholder.
    Texture again = factory.instanceFromPath(dir + "/a.png", "texture", TextureFilter::Linear, TextureWrap::Repeat,
                                             TextureWrap::Repeat, true);
    drain(worker);
    factory.update();
    EXPECT_EQ(again.getSize().x, 2);
}

} // namespace
} // namespace Kavo
