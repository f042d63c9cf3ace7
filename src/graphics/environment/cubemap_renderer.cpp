#include "graphics/environment/cubemap_renderer.h"

#include "math/matrix.h"

namespace Kavo {

namespace {

struct FaceView {
    Vec3 direction;
    Vec3 up;
};

constexpr FaceView kFaces[6] = {
    {{0, 1, 0}, {0, 0, 1}},  {{0, -1, 0}, {0, 0, -1}}, {{-1, 0, 0}, {0, 1, 0}},
    {{1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}},  {{0, 0, 1}, {0, 1, 0}},
};

} // namespace

Mat4 cube_face_projection() {
    Mat4 p;
    p.m[0] = 1.0f;
    p.m[5] = 1.0f;
    p.m[10] = 0.0f;
    p.m[11] = -1.0f;
    p.m[14] = 0.001f;
    p.m[15] = 0.0f;
    return p;
}

Mat4 cube_face_view_projection(i32 face) {
    const FaceView& f = kFaces[face >= 0 && face < 6 ? face : 0];
    return cube_face_projection() * mat4_look_at(Vec3{0, 0, 0}, f.direction, f.up);
}

std::unique_ptr<CubemapRenderer> CubemapRenderer::create(i32 size, TextureFormat colour, TextureFormat depth) {
    auto r = std::make_unique<CubemapRenderer>();
    r->size_ = size;
    r->depthFormat_ = depth;
    r->texture_ = Texture::create({size, size}, TextureKind::TexCube, colour, TextureFilter::Linear,
                                  TextureWrap::ClampToEdge);
    if (!r->texture_.isValid()) {
        return r;
    }
    for (i32 k = 0; k < 6; ++k) {
        r->targets_[static_cast<size_t>(k)] = RenderTarget::create(r->texture_, k + 1, depth);
        RenderTarget& t = r->targets_[static_cast<size_t>(k)];
        t.bind();
        t.clear(Vec4{0, 0, 0, 1});
        t.unbind();
    }
    return r;
}

void CubemapRenderer::render(const std::vector<Drawable*>& entities, const Mat4& pose, i32 eye, i32 face) {
    if (entities.empty() || !isValid()) {
        return;
    }
    if (face >= 0 && face < 6) {
        renderFace(entities, pose, eye, face);
        return;
    }
    for (i32 k = 0; k < 6; ++k) {
        renderFace(entities, pose, eye, k);
    }
}

void CubemapRenderer::renderFaces(const Mat4& pose, const FaceDraw& draw) {
    if (!isValid()) {
        return;
    }
    const Mat4 view = mat4_inverse(pose);
    for (i32 k = 0; k < 6; ++k) {
        RenderTarget& target = targets_[static_cast<size_t>(k)];
        target.bind();
        target.clear(Vec4{0, 0, 0, 1}); // colour, depth and stencil
        draw(k, cube_face_view_projection(k) * view, target);
        target.unbind();
    }
}

CubemapRenderer* SharedCubemapRenderer::acquire(i32 size, TextureFormat colour, TextureFormat depth) {
    if (cube_ == nullptr || !cube_->isValid() || cube_->getSize() != size ||
        cube_->getTexture().getFormat() != colour || cube_->getDepthFormat() != depth) {
        cube_.reset(); // the old faces go before the new ones are allocated
        cube_ = CubemapRenderer::create(size, colour, depth);
        ++creations_;
    }
    return cube_ != nullptr && cube_->isValid() ? cube_.get() : nullptr;
}

void CubemapRenderer::renderFace(const std::vector<Drawable*>& entities, const Mat4& pose, i32 eye, i32 face) {
    const Mat4 vp = cube_face_view_projection(face) * mat4_inverse(pose);
    RenderTarget& target = targets_[static_cast<size_t>(face)];
    target.bind();
    target.clear(Vec4{0, 0, 0, 1});
    const bool oneEye = eye == 1 || eye == 2;
    DrawParameters params(Vec2i{size_, size_}, Vec4i{0, 0, size_, size_}, oneEye ? 2 : 1, oneEye ? eye : 0, nullptr,
                          1);
    for (Drawable* e : entities) {
        if (e != nullptr) {
            e->draw(&params, Mat4::identity(), vp);
        }
    }
    target.unbind();
}

} // namespace Kavo
