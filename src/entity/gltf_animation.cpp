// The glTF model's animation and skinning arithmetic (declared in
// gltf_model_loading.h): sampling a channel at a time (step, linear with
// spherical interpolation of rotations, cubic spline), the looping clock,
// the node matrices of a pose and the joint matrices of a skin. Kept apart
// from the loading: it runs every frame on records already checked.

#include <algorithm>
#include <cmath>
#include <vector>

#include "entity/gltf_model_loading.h"
#include "math/matrix.h"
#include "utils/log.h"

namespace Kavo {

namespace {

Vec3 gltf_lerp(Vec3 a, Vec3 b, r32 u) {
    return a + (b - a) * u;
}

// Theta is the angle between the two four-component vectors, half the angle of the rotation. From
// identity to 90 degrees about y at u = 0.5, theta is 45 degrees, both weights are sin(22.5) /
// sin(45) = 0.541, and the result is 45 degrees about y.
Quat gltf_slerp(Quat a, Quat b, r32 u) {
    if (u <= 0.0f) {
        return a;
    }
    if (u >= 1.0f) {
        return b;
    }
    r32 d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    // q and -q are the same rotation. A negative dot product means the other sign of b lies
    // nearer, and without the flip the blend would take the long way round.
    if (d < 0.0f) {
        b = {-b.w, -b.x, -b.y, -b.z};
        d = -d;
    }
    r32 wa = 1.0f - u, wb = u;
    // For nearly equal rotations sin(theta) approaches 0 and the division below would lose its
    // meaning, so the linear weights set above are kept.
    if (1.0f - d > 1e-7f) {
        const r32 theta = std::acos(std::min(d, 1.0f));
        const r32 s = std::sin(theta);
        if (s > 1e-7f) {
            wa = std::sin((1.0f - u) * theta) / s;
            wb = std::sin(u * theta) / s;
        }
    }
    return {wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z};
}

// A zero-length quaternion has no direction to keep, so it becomes the default Quat instead of a
// division by zero.
Quat gltf_normalize(Quat q) {
    const r32 len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return len > 0.0f ? Quat{q.w / len, q.x / len, q.y / len, q.z / len} : Quat{};
}

// Only the Vec3 and Quat specializations have a body, so another T would compile and then fail to
// link. The tangents are slopes per unit of time, hence their scaling by td, the time between the
// keys. At u = 0.5 the weights of p0, m0, p1 and m1 are 0.5, 0.125, 0.5 and -0.125.
template <typename T> T gltf_hermite(T p0, T m0, T p1, T m1, r32 u, r32 td);
template <> Vec3 gltf_hermite(Vec3 p0, Vec3 m0, Vec3 p1, Vec3 m1, r32 u, r32 td) {
    const r32 u2 = u * u, u3 = u2 * u;
    const r32 h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = 3 * u2 - 2 * u3, h11 = u3 - u2;
    return p0 * h00 + m0 * (h10 * td) + p1 * h01 + m1 * (h11 * td);
}
// Components are blended one by one, so the result is in general not of unit length and needs
// gltf_normalize afterwards.
template <> Quat gltf_hermite(Quat p0, Quat m0, Quat p1, Quat m1, r32 u, r32 td) {
    const r32 u2 = u * u, u3 = u2 * u;
    const r32 h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = 3 * u2 - 2 * u3, h11 = u3 - u2;
    const auto c = [&](r32 a, r32 b, r32 e, r32 f) { return h00 * a + h10 * td * b + h01 * e + h11 * td * f; };
    return {c(p0.w, m0.w, p1.w, m1.w), c(p0.x, m0.x, p1.x, m1.x), c(p0.y, m0.y, p1.y, m1.y), c(p0.z, m0.z, p1.z, m1.z)};
}

} // namespace

GltfSampledValue sample_animation_channel(const GltfAnimationChannel& ch, r64 time) {
    GltfSampledValue out;
    out.type = ch.type;
    const std::vector<r32>& times = ch.times;
    if (times.empty() || ch.type == GltfAnimationType::weights) {
        return out;
    }
    // Casting a double beyond the float range is undefined, hence the clamp just inside it. NaN
    // would pass through the clamp, so it is turned into 0 first.
    const r32 t = std::isnan(time) ? 0.0f : static_cast<r32>(std::clamp(time, -3.4e38, 3.4e38));
    // Binary search for the first key at or after t, which needs ascending times. With times 0, 1,
    // 2 and t = 1.5 this gives i = 2, then p = 1, td = 1 and u = 0.5.
    size_t i = static_cast<size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    if (i == times.size()) {
        i = times.size() - 1;
    }
    // Outside the key range p equals i, so td and u become 0 and the end key is held: t = 3 with
    // times 0, 1, 2 gives i = p = 2.
    const size_t p = times[i] < t ? i : (i == 0 ? 0 : i - 1);
    const r32 td = times[i] - times[p];
    const r32 u = td > 0.0f ? (t - times[p]) / td : 0.0f;
    const bool t3 = ch.type == GltfAnimationType::translation;
    const std::vector<Vec3>& v3 = t3 ? ch.translations : ch.scales;
    Vec3 vec{0, 0, 0};
    Quat rot{};
    const size_t keys = ch.type == GltfAnimationType::rotation ? ch.rotations.size() : v3.size();
    // p is never greater than i, so this one test covers both keys in the value list.
    if (i >= keys) {
        return out; // values shorter than times: nothing to sample
    }
    switch (ch.interpolation) {
    case GltfInterpolation::step: {
        const size_t k = u < 0.5f ? p : i;
        vec = ch.type == GltfAnimationType::rotation ? vec : v3[k];
        rot = ch.rotations.empty() ? rot : ch.rotations[k];
        break;
    }
    case GltfInterpolation::linear:
        if (ch.type == GltfAnimationType::rotation) {
            rot = gltf_slerp(ch.rotations[p], ch.rotations[i], u);
        } else {
            vec = gltf_lerp(v3[p], v3[i], u);
        }
        break;
    case GltfInterpolation::cubic_spline:
        if (ch.type == GltfAnimationType::rotation) {
            // The curve leaves key p by its out tangent and arrives at key i by its in tangent.
            rot = gltf_hermite(ch.rotations[p], ch.rotation_out_tangents[p], ch.rotations[i], ch.rotation_in_tangents[i],
                               u, td);
        } else {
            const std::vector<Vec3>& in = t3 ? ch.translation_in_tangents : ch.scale_in_tangents;
            const std::vector<Vec3>& outT = t3 ? ch.translation_out_tangents : ch.scale_out_tangents;
            vec = gltf_hermite(v3[p], outT[p], v3[i], in[i], u, td);
        }
        break;
    }
    if (ch.type == GltfAnimationType::translation) {
        out.translation = vec;
    } else if (ch.type == GltfAnimationType::scale) {
        out.scale = vec;
    } else {
        out.rotation = gltf_normalize(rot);
    }
    return out;
}

// A clock of 7.5 with a duration of 2 gives 1.5. The negated comparison also catches a NaN
// duration, which a plain "duration <= 0" would let through.
r64 gltf_animation_time(r64 clock, r32 duration) {
    if (!(duration > 0.0f) || !std::isfinite(clock)) {
        return 0.0;
    }
    return std::fmod(clock, static_cast<r64>(duration));
}

// Returns a position in nodes, not an id, or -1. When ids equal positions the first test answers
// at once; otherwise the list is searched.
i32 gltf_find_node(const GltfModelData& model, i32 id) {
    if (id >= 0 && static_cast<size_t>(id) < model.nodes.size() && model.nodes[static_cast<size_t>(id)].id == id) {
        return id;
    }
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        if (model.nodes[i].id == id) {
            return static_cast<i32>(i);
        }
    }
    return -1;
}

// Each animation wraps the same clock by its own duration: at clock 5, a loop of 2 is at 1 and a
// loop of 3 is at 2. Where several channels drive the same property of a node, the last one wins.
void apply_gltf_animations(GltfModelData* model, r64 clock) {
    for (const GltfAnimation& anim : model->animations) {
        const r64 t = gltf_animation_time(clock, anim.duration);
        for (const GltfAnimationChannel& ch : anim.channels) {
            const i32 n = gltf_find_node(*model, ch.node);
            if (n < 0) {
                continue; // checked at load; a reload in between leaves nothing to drive
            }
            GltfNode& node = model->nodes[static_cast<size_t>(n)];
            const GltfSampledValue v = sample_animation_channel(ch, t);
            switch (ch.type) {
            case GltfAnimationType::translation: node.translation = v.translation; break;
            case GltfAnimationType::rotation: node.rotation = v.rotation; break;
            case GltfAnimationType::scale: node.scale = v.scale; break;
            case GltfAnimationType::weights: KAVO_LOG_WARN("Weights animation not yet supported"); break;
            }
        }
    }
}

// Applied to a point from right to left: the node's own matrix, then scale, rotation and
// translation.
Mat4 gltf_node_local_matrix(const GltfNode& node) {
    return Mat4::translation(node.translation) * quat_to_mat4(node.rotation) * Mat4::scale(node.scale) * node.matrix;
}

namespace {
void gltf_world_matrices(GltfModelData* model, i32 index, const Mat4& parent, size_t depth) {
    GltfNode& node = model->nodes[static_cast<size_t>(index)];
    // A disabled node ends the walk, so it and the nodes below it keep the cached_matrix of an
    // earlier pass. The depth limit stops the recursion if the children form a loop.
    if (!node.enabled || depth > model->nodes.size()) {
        return;
    }
    node.cached_matrix = parent * gltf_node_local_matrix(node);
    const Mat4 world = node.cached_matrix;
    for (const i32 child : node.children) {
        const i32 c = gltf_find_node(*model, child);
        if (c >= 0) {
            gltf_world_matrices(model, c, world, depth + 1);
        }
    }
}
} // namespace

void compute_gltf_world_matrices(GltfModelData* model, const Mat4& root) {
    for (size_t i = 0; i < model->nodes.size(); ++i) {
        if (model->nodes[i].is_root) {
            gltf_world_matrices(model, static_cast<i32>(i), root, 0);
        }
    }
}

// Reads the joints' cached_matrix, so the world matrices of the pose must be computed first. The
// result has one entry for each inverse bind matrix, with identity in place of a joint that is not
// found.
std::vector<Mat4> gltf_joint_matrices(const GltfModelData& model, const GltfSkin& skin, const Mat4& nodeMatrix) {
    std::vector<Mat4> out;
    out.reserve(skin.inverse_bind_matrices.size());
    const Mat4 inverseNode = mat4_inverse(nodeMatrix);
    for (size_t j = 0; j < skin.inverse_bind_matrices.size(); ++j) {
        const i32 n = j < skin.joints.size() ? gltf_find_node(model, skin.joints[j]) : -1;
        const Mat4 joint = n >= 0 ? model.nodes[static_cast<size_t>(n)].cached_matrix : Mat4::identity();
        out.push_back(inverseNode * joint * skin.inverse_bind_matrices[j]);
    }
    return out;
}

// Expands over 2 x 2 minors: s0 to s5 come from the first two columns, c0 to c5 from the last two.
// Scale (2, 3, 4) gives s0 = 6 and c5 = 4, so 24; mirroring one axis turns it into -24.
r32 mat4_determinant(const Mat4& a) {
    const r32* m = a.m;
    const r32 s0 = m[0] * m[5] - m[4] * m[1], s1 = m[0] * m[6] - m[4] * m[2], s2 = m[0] * m[7] - m[4] * m[3];
    const r32 s3 = m[1] * m[6] - m[5] * m[2], s4 = m[1] * m[7] - m[5] * m[3], s5 = m[2] * m[7] - m[6] * m[3];
    const r32 c5 = m[10] * m[15] - m[14] * m[11], c4 = m[9] * m[15] - m[13] * m[11], c3 = m[9] * m[14] - m[13] * m[10];
    const r32 c2 = m[8] * m[15] - m[12] * m[11], c1 = m[8] * m[14] - m[12] * m[10], c0 = m[8] * m[13] - m[12] * m[9];
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

} // namespace Kavo
