#pragma once
// The largest picture the program takes from outside, in one place for every
// kind of picture: image files (image entities, model textures, image
// captures, matte keys), raw recordings, calibration and dome pictures. A
// header or a record may claim any size in a few bytes; what is decoded or
// read for it is judged against these before any memory is set aside.

#include "utils/types.h"

namespace Kavo {

// Each side of a decoded picture, and its pixels: an 8192 x 8192 picture (an
// 8K dome master) is the largest.
inline constexpr i32 kMaxDecodedPictureSide = 8192;
inline constexpr i64 kMaxDecodedPicturePixels = i64{kMaxDecodedPictureSide} * kMaxDecodedPictureSide;
// Such a picture as 8-bit RGBA.
inline constexpr i64 kMaxDecodedPictureBytes = kMaxDecodedPicturePixels * 4;
// The largest picture file read for decoding: twice the largest picture as
// 8-bit RGBA, room for 16 bits a channel stored without compression.
inline constexpr u64 kMaxPictureFileBytes = static_cast<u64>(kMaxDecodedPictureBytes) * 2;

// Whether a picture of width x height pixels lies within the bound.
inline bool decoded_picture_size_allowed(i64 width, i64 height) {
    return width > 0 && height > 0 && width <= kMaxDecodedPictureSide && height <= kMaxDecodedPictureSide &&
           width * height <= kMaxDecodedPicturePixels;
}

} // namespace Kavo
