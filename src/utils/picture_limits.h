#pragma once
// What decoded pictures may cost, shared by every reader that turns outside
// bytes into pixels: picture files (image entities, model textures, image
// captures, mattes), lookup tables (one entry a pixel), recorded pictures,
// calibration and dome pictures.
//
// - One picture: at most kLargestDecodedPictureSide on each side, refused from
//   its header (picture_size_refusal) before anything is decoded or allocated.
// - All pictures held at once: at most the decoded-picture total (2 GiB unless
//   the application settings say otherwise). A reader reserves a picture's
//   bytes before it decodes them and keeps the reservation as long as it keeps
//   the pixels (a texture keeps it in its handle); a picture that would pass
//   the total is refused and named.

#include <string>

#include "utils/types.h"

namespace Kavo {

inline constexpr i32 kLargestDecodedPictureSide = 8192;
inline constexpr i64 kLargestDecodedPicturePixels =
    i64{kLargestDecodedPictureSide} * kLargestDecodedPictureSide;
// The largest picture file read for decoding: twice the largest picture as
// 8-bit RGBA, room for 16 bits a channel stored without compression.
inline constexpr u64 kMaxPictureFileBytes = static_cast<u64>(kLargestDecodedPicturePixels) * 4 * 2;

// Empty when a picture of width x height pixels may be decoded; otherwise the
// reason ("image too large: 16384 x 16384 pixels, each side at most 8192").
// largestSide lowers the bound (a GPU's largest texture), never raises it.
std::string picture_size_refusal(i64 width, i64 height, i64 largestSide = kLargestDecodedPictureSide);

// A coded stream whose size was declared (a player's stream settings, the
// streamer's output size) may carry pictures of up to this many times its
// declared area (a streamer whose output grew since the project was saved),
// and always up to kSmallestPictureBound pixels: what a player's decoder
// takes of it, and the most a configurator client's view of that output
// may hold.
inline constexpr u64 kDeclaredAreaMargin = 4;
inline constexpr u64 kSmallestPictureBound = 1920ull * 1088;
// That bound in pixels for a declared width x height (both at least 1).
u64 declared_picture_pixels(i64 width, i64 height);

inline constexpr i64 kDefaultDecodedPicturesTotal = i64{2048} << 20;

// Bytes of decoded pictures held, reserved before decoding. Move-only; the
// bytes return to the total when the last owner lets go.
class PictureReservation {
public:
    PictureReservation() = default;
    ~PictureReservation();
    PictureReservation(PictureReservation&& other) noexcept;
    PictureReservation& operator=(PictureReservation&& other) noexcept;
    PictureReservation(const PictureReservation&) = delete;
    PictureReservation& operator=(const PictureReservation&) = delete;

    i64 bytes() const { return bytes_; }
    // Reserves bytes more (or gives back, for a negative count, at most what
    // is held); false, nothing changed, when the total would be passed.
    bool grow(i64 bytes, std::string* why);

private:
    friend bool reserve_decoded_picture(i64 bytes, PictureReservation* out, std::string* why);
    i64 bytes_ = 0;
};

// Reserves bytes of the decoded-picture total into *out (which must hold none
// yet). False when they would pass the total; *why then names the total, what
// is held and where the total is set.
bool reserve_decoded_picture(i64 bytes, PictureReservation* out, std::string* why);

// The total (bytes; at least 1 MiB) and what is held now. Any thread.
void set_decoded_pictures_total(i64 bytes);
i64 decoded_pictures_total();
i64 decoded_pictures_held();

} // namespace Kavo
