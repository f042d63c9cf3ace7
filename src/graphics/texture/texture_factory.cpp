/*
 * Hands out textures at once and fills them in later. A cache miss registers a placeholder under
 * its path or byte hash and posts a decode job; the job queues its result with the same key, and
 * update() looks the key up again and moves the result into the handle the callers already hold.
 * The cache maps have no lock, so jobs capture the shared queues and the key but never reach for
 * the maps.
 */
#include "graphics/texture/texture_factory.h"

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graphics/gl/gl_async_worker.h"
#include "graphics/gl/global.h"
#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"
#include "utils/murmur_hash.h"
#include "utils/str.h"

namespace Kavo {

// The queues the worker's jobs fill. Jobs share ownership, so a job that
// outlives the factory still has somewhere to put its result.
struct TextureFactoryIncoming {
    std::mutex incomingTextureAndPathsMutex; // TextureFactory::Impl::incomingTextureAndPaths
    std::vector<std::pair<Texture, std::string>> incomingTextureAndPaths;
    std::mutex incomingTextureAndHashesMutex; // TextureFactory::Impl::incomingTextureAndHashes
    std::vector<std::pair<Texture, u64>> incomingTextureAndHashes;
};

struct TextureFactory::Impl {
    GlAsyncWorker* worker = nullptr;
    std::unordered_map<std::string, std::weak_ptr<TextureHandle>> texturesByPath;
    std::unordered_map<u64, std::weak_ptr<TextureHandle>> texturesByHash;
    std::shared_ptr<TextureFactoryIncoming> incoming = std::make_shared<TextureFactoryIncoming>();
};

TextureFactory TextureFactory::create() {
    TextureFactory f;
    f.impl = std::make_unique<Impl>();
    return f;
}

// The destructor and moves are defined here because unique_ptr needs the complete Impl to delete
// it, and the header only declares that type.
TextureFactory::~TextureFactory() = default;
TextureFactory::TextureFactory(TextureFactory&&) noexcept = default;
TextureFactory& TextureFactory::operator=(TextureFactory&&) noexcept = default;

void TextureFactory::setAsyncWorker(GlAsyncWorker* worker) {
    impl->worker = worker;
}

static Texture make_placeholder(TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT) {
    Texture t = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA, filter, wrapS, wrapT);
    const u8 transparent[4] = {0, 0, 0, 0};
    t.uploadBytes({transparent, 4});
    return t;
}

Texture TextureFactory::instanceFromPath(const std::string& path, const std::string& namedBy, TextureFilter filter,
                                         TextureWrap wrapS, TextureWrap wrapT, bool flip) {
    if (path.empty()) {
        return Texture();
    }
    // The key keeps the path as written while the file name gets its spaces: "a%20b.png" opens "a
    // b.png" but is cached under "a%20b.png".
    return instanceFor(path, PictureFile{str_replace_all(path, "%20", " "), namedBy, ""}, filter, wrapS, wrapT, flip);
}

Texture TextureFactory::instanceFromFile(const PictureFile& file, TextureFilter filter, TextureWrap wrapS,
                                         TextureWrap wrapT, bool flip) {
    if (file.path.empty()) {
        return Texture();
    }
    return instanceFor(file.path, file, filter, wrapS, wrapT, flip);
}

Texture TextureFactory::instanceFor(const std::string& key, const PictureFile& file, TextureFilter filter,
                                    TextureWrap wrapS, TextureWrap wrapT, bool flip) {
    auto it = impl->texturesByPath.find(key);
    if (it != impl->texturesByPath.end()) {
        // An entry may outlive its texture. When lock() gives null the code falls through, decodes
        // again and overwrites the entry. On a hit the texture comes back as it is; the filter,
        // wraps and flip of this call are not looked at.
        if (auto live = it->second.lock()) {
            return Texture(std::move(live));
        }
    }
    KAVO_ASSERT(impl->worker != nullptr);
    // These sampling settings belong to the placeholder alone. The job decodes with the requested
    // filter and wraps, and update() replaces the whole GL texture.
    Texture placeholder =
        make_placeholder(TextureFilter::LinearMipmap, TextureWrap::ClampToEdge, TextureWrap::ClampToEdge);
    // Registered before the job is posted, so a second request for the key finds this handle and
    // does not start another decode.
    impl->texturesByPath[key] = placeholder.getHandle();
    std::shared_ptr<TextureFactoryIncoming> self = impl->incoming;
    impl->worker->post([self, key, file, placeholder, filter, wrapS, wrapT, flip]() {
        Texture decoded = loadFromFile(file, filter, wrapS, wrapT, flip);
        // The upload has to be complete before the result is queued, because the render thread may
        // take the texture over as soon as it is in the queue.
        gl_finish();
        // A failed decode queues nothing, so the callers keep the transparent placeholder.
        if (decoded.isValid()) {
            std::lock_guard<std::mutex> lock(self->incomingTextureAndPathsMutex);
            self->incomingTextureAndPaths.emplace_back(std::move(decoded), key);
        }
        (void)placeholder; // kept alive until the job is destroyed
    });
    return placeholder;
}

// The texture of encoded bytes by their hash: the cached one, or a
// placeholder filled by a decode that shares the bytes `share` hands over.
template <typename Share>
static Texture texture_from_bytes(TextureFactory::Impl& impl, u64 hash, Share share, TextureDataType type,
                                  TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT, bool flip) {
    auto it = impl.texturesByHash.find(hash);
    if (it != impl.texturesByHash.end()) {
        if (auto live = it->second.lock()) {
            return Texture(std::move(live));
        }
    }
    KAVO_ASSERT(impl.worker != nullptr);
    Texture placeholder = make_placeholder(filter, wrapS, wrapT);
    impl.texturesByHash[hash] = placeholder.getHandle();
    std::shared_ptr<TextureFactoryIncoming> self = impl.incoming;
    // share() runs while the lambda is being built, on the calling thread and only after a cache
    // miss. A hit therefore copies no bytes, and the job owns its data before this function
    // returns.
    impl.worker->post([self, bytes = share(), hash, type, placeholder, filter, wrapS, wrapT, flip]() {
        if (type != TextureDataType::Png) {
            return;
        }
        const i32 length = KAVO_CAST(i32, static_cast<u64>(bytes->size()));
        Texture decoded = loadPngFromMemory({bytes->data(), length}, filter, wrapS, wrapT, flip);
        gl_finish();
        if (decoded.isValid()) {
            std::lock_guard<std::mutex> lock(self->incomingTextureAndHashesMutex);
            self->incomingTextureAndHashes.emplace_back(std::move(decoded), hash);
        }
        (void)placeholder;
    });
    return placeholder;
}

Texture TextureFactory::instanceFromData(Slice<const u8> bytes, TextureDataType type, TextureFilter filter,
                                         TextureWrap wrapS, TextureWrap wrapT, bool flip) {
    const u32 count = KAVO_CAST(u32, bytes.count);
    return texture_from_bytes(
        *impl, murmur_hash64a(bytes.data, count, 0),
        [&] { return std::make_shared<const std::vector<u8>>(bytes.data, bytes.data + bytes.count); }, type,
        filter, wrapS, wrapT, flip);
}

Texture TextureFactory::instanceFromData(std::shared_ptr<const std::vector<u8>> bytes, TextureDataType type,
                                         TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT,
                                         bool flip) {
    const u32 count = KAVO_CAST(u32, static_cast<u64>(bytes->size()));
    // The hash is taken while bytes still holds the pointer; the share callback moves it into the
    // job on a miss.
    const u64 hash = murmur_hash64a(bytes->data(), count, 0);
    return texture_from_bytes(
        *impl, hash, [&] { return std::move(bytes); }, type, filter, wrapS, wrapT, flip);
}

// Matches each result to the handle its key names now and moves the picture into it. A result
// whose key was cleared, or whose texture no one holds any more, is skipped and released by
// incoming.clear(). The lock is held throughout, so a job that finishes meanwhile waits to queue
// its result.
template <typename Key>
static void drain(std::mutex& mutex, std::vector<std::pair<Texture, Key>>& incoming,
                  std::unordered_map<Key, std::weak_ptr<TextureHandle>>& cache) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [texture, key] : incoming) {
        auto it = cache.find(key);
        if (it == cache.end()) {
            continue;
        }
        std::shared_ptr<TextureHandle> live = it->second.lock();
        if (!live) {
            continue;
        }
        const std::shared_ptr<TextureHandle>& fresh = texture.getHandle();
        live->tex = std::move(fresh->tex); // deletes the placeholder's GL texture
        // The GL texture now belongs to live; disowning it keeps the destruction of fresh from
        // deleting it.
        fresh->tex.disown();
        live->size = fresh->size;
        live->picture = std::move(fresh->picture);
    }
    incoming.clear();
}

void TextureFactory::update() {
    TextureFactoryIncoming& in = *impl->incoming;
    drain(in.incomingTextureAndPathsMutex, in.incomingTextureAndPaths, impl->texturesByPath);
    drain(in.incomingTextureAndHashesMutex, in.incomingTextureAndHashes, impl->texturesByHash);
}

// Forgets the paths but leaves the hash cache alone. Textures in use stay valid because the map
// held weak references; the next request for a path decodes the file again, and path results still
// queued or in progress find no entry unless the path has been requested anew.
void TextureFactory::clear() {
    impl->texturesByPath.clear();
}

} // namespace Kavo
