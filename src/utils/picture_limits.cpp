#include "utils/picture_limits.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace Kavo {

namespace {

std::atomic<i64> g_total{kDefaultDecodedPicturesTotal};
std::atomic<i64> g_held{0};

std::string mib(i64 bytes) {
    return std::to_string((bytes + (i64{1} << 20) - 1) >> 20) + " MiB";
}

// Adds bytes to what is held unless that would pass the total.
bool take(i64 bytes, std::string* why) {
    const i64 total = g_total.load();
    i64 held = g_held.load();
    do {
        if (bytes > total - held) {
            if (why != nullptr) {
                *why = "decoded pictures would hold " + mib(held + bytes) + ", more than their total of " +
                       mib(total) + " (decoded_pictures_total_mib in kavo.conf)";
            }
            return false;
        }
    } while (!g_held.compare_exchange_weak(held, held + bytes));
    return true;
}

} // namespace

u64 declared_picture_pixels(i64 width, i64 height) {
    const u64 w = static_cast<u64>(std::clamp<i64>(width, 1, kLargestDecodedPictureSide));
    const u64 h = static_cast<u64>(std::clamp<i64>(height, 1, kLargestDecodedPictureSide));
    return std::max(kSmallestPictureBound, w * h * kDeclaredAreaMargin);
}

std::string picture_size_refusal(i64 width, i64 height, i64 largestSide) {
    const i64 side = std::min<i64>(largestSide, kLargestDecodedPictureSide);
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width <= 0 || height <= 0) {
        return "image has no pixels: " + size;
    }
    if (width > side || height > side) {
        return "image too large: " + size + ", each side at most " + std::to_string(side);
    }
    return {};
}

PictureReservation::~PictureReservation() {
    g_held.fetch_sub(bytes_);
}

PictureReservation::PictureReservation(PictureReservation&& other) noexcept
    : bytes_(std::exchange(other.bytes_, 0)) {}

PictureReservation& PictureReservation::operator=(PictureReservation&& other) noexcept {
    if (this != &other) {
        g_held.fetch_sub(bytes_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool PictureReservation::grow(i64 bytes, std::string* why) {
    if (bytes < 0) {
        const i64 back = std::min(-bytes, bytes_);
        g_held.fetch_sub(back);
        bytes_ -= back;
        return true;
    }
    if (!take(bytes, why)) {
        return false;
    }
    bytes_ += bytes;
    return true;
}

bool reserve_decoded_picture(i64 bytes, PictureReservation* out, std::string* why) {
    *out = PictureReservation();
    return out->grow(std::max<i64>(bytes, 0), why);
}

void set_decoded_pictures_total(i64 bytes) {
    g_total.store(std::max<i64>(bytes, i64{1} << 20));
}

i64 decoded_pictures_total() {
    return g_total.load();
}

i64 decoded_pictures_held() {
    return g_held.load();
}

} // namespace Kavo
