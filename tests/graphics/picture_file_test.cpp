// Picture files read as their headers promise: a file whose header says what
// picture it holds, but which holds far more than that picture takes (zeros
// behind a valid signature and header, sparse), or no picture of a format
// that is read at all, is refused before the rest is read, its peak and its
// bytes read those of its first block; an ordinary picture, metadata beside
// it included, is read whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "graphics/texture/image_decode.h"
#include "graphics/texture/texture.h"
#include "utils/named_file.h"
#include "utils/peak_memory.h"
#include "utils/picture_files.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

using Bytes = std::vector<u8>;

// A PNG's signature and header chunk, no more.
Bytes png_head(u32 width, u32 height, u8 depth, u8 colourType) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    test::put_u32_be(&header, width);
    test::put_u32_be(&header, height);
    header.insert(header.end(), {depth, colourType, 0, 0, 0});
    test::put_chunk(&png, "IHDR", header);
    return png;
}

// A JPEG's start, its JFIF segment and a baseline frame of three components.
Bytes jpeg_head(u16 width, u16 height) {
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    jpeg.insert(jpeg.end(),
                {0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<u8>(height >> 8), static_cast<u8>(height),
                 static_cast<u8>(width >> 8), static_cast<u8>(width), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    return jpeg;
}

// An uncompressed true-colour TGA header of 24 bits a pixel.
Bytes tga_head(u16 width, u16 height) {
    return {0,
            0,
            2,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            static_cast<u8>(width),
            static_cast<u8>(width >> 8),
            static_cast<u8>(height),
            static_cast<u8>(height >> 8),
            24,
            0};
}

class PictureFileTest : public test::TempFolderTest {
protected:
    // head, then zeros up to `bytes` (holes of a sparse file).
    std::string write(const std::string& name, const Bytes& head, u64 bytes) {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        EXPECT_EQ(::truncate(p.c_str(), static_cast<off_t>(std::max<u64>(bytes, head.size()))), 0) << p;
        return p;
    }
};

TEST_F(PictureFileTest, AFileLargerThanItsHeadersPictureOrOfNoFormatReadIsRefusedBeforeItIsRead) {
    constexpr u64 kMiB = u64{1} << 20;
    const u64 under = kMaxPictureFileBytes; // at the readers' own bound
    struct Case {
        const char* name;
        Bytes head;
        u64 bytes;
        const char* refusal;
    };
    const Case cases[] = {
        {"an 8192 x 8192 RGBA PNG", png_head(8192, 8192, 8, 6), under,
         "its header's 8192 x 8192 picture takes at most"},
        {"a 16 x 16 PNG", png_head(16, 16, 8, 2), 64 * kMiB, "its header's 16 x 16 picture takes at most"},
        {"a 16 x 16 JPEG", jpeg_head(16, 16), 64 * kMiB, "its header's 16 x 16 picture takes at most"},
        {"a 16 x 16 TGA", tga_head(16, 16), 64 * kMiB, "its header's 16 x 16 picture takes at most"},
        {"a PNG too wide", png_head(20000, 16, 8, 6), 4 * kMiB, "image too large"},
        {"zeros", Bytes(16, 0), under, "no picture of a format that is read"},
        {"a GIF", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, kMiB, "GIF pictures are not read"},
        {"a PNG signature without its header", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, kMiB,
         "a PNG signature without its header"},
        {"a JPEG whose markers break off", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0}, kMiB,
         "a JPEG whose markers break off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write(std::string(c.name) + ".pic", c.head, c.bytes);
        const u64 before = test::bytes_read_so_far();
        const long start = test::start_peak_measurement();
        std::string bytes, why;
        EXPECT_FALSE(read_picture_file(file, FileNaming{"texture", kMaxPictureFileBytes, ""}, &bytes, &why));
        EXPECT_LT(test::peak_rise_kb(start), 4L * 1024) << "kB resident above the start";
        EXPECT_LT(test::bytes_read_so_far() - before, kPictureHeadBytes + 4096)
            << "bytes read before the refusal";
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(why.rfind(c.refusal, 0), 0u) << why;
    }
}

TEST_F(PictureFileTest, APictureWithItsMetadataIsReadWhole) {
    Bytes png = test::zero_png(64, 64, 8, 6);
    // A text chunk of a megabyte after the header: what a picture may hold beside its pixels.
    Bytes withText(png.begin(), png.begin() + 33);
    test::put_chunk(&withText, "tEXt", Bytes(1 << 20, 'x'));
    withText.insert(withText.end(), png.begin() + 33, png.end());
    for (const Bytes& picture : {png, withText, jpeg_head(64, 64)}) {
        const std::string file = write("picture" + std::to_string(picture.size()), picture, 0);
        std::string bytes, why;
        EXPECT_TRUE(read_picture_file(file, FileNaming{"texture", kMaxPictureFileBytes, ""}, &bytes, &why))
            << why;
        EXPECT_EQ(bytes.size(), picture.size());
    }
}

} // namespace
} // namespace Kavo
