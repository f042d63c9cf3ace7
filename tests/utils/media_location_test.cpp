// What a location handed to a media library leads to, before the library
// opens it: the files of FFmpeg's wrapping protocols and of file URIs, the
// network sources taken as they are, every other scheme refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "utils/media_location.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

struct LocationCase {
    const char* location;
    LocationSyntax syntax;
    std::vector<std::string> files;
    const char* refused; // a part of the refusal, "" when admitted
};

TEST(MediaLocation, EachLocationLeadsToItsFilesOrIsRefused) {
    const LocationCase cases[] = {
        {"/videos/a.mp4", LocationSyntax::ffmpeg_url, {"/videos/a.mp4"}, ""},
        {"file:/videos/a.mp4", LocationSyntax::ffmpeg_url, {"/videos/a.mp4"}, ""},
        {"cache:/videos/a.mp4", LocationSyntax::ffmpeg_url, {"/videos/a.mp4"}, ""},
        {"async:cache:file:/v.ts", LocationSyntax::ffmpeg_url, {"/v.ts"}, ""},
        {"crypto+file:/v.ts", LocationSyntax::ffmpeg_url, {"/v.ts"}, ""},
        // No ':' after the scheme's characters: FFmpeg opens it as a file name.
        {"crypto+/v.ts", LocationSyntax::ffmpeg_url, {"crypto+/v.ts"}, ""},
        {"concat:/a.ts|/b.ts|cache:/c.ts", LocationSyntax::ffmpeg_url, {"/a.ts", "/b.ts", "/c.ts"}, ""},
        {"subfile,,start,153391104,end,268142592,,:/media/file.ts", LocationSyntax::ffmpeg_url,
         {"/media/file.ts"}, ""},
        {"rtsp://192.168.1.9/stream", LocationSyntax::ffmpeg_url, {}, ""},
        {"cache:https://example.invalid/a.mp4", LocationSyntax::ffmpeg_url, {}, ""},
        {"udp://0.0.0.0:5000", LocationSyntax::ffmpeg_url, {}, ""},
        {"SRT://h:9000", LocationSyntax::ffmpeg_url, {}, ""},
        {"pipe:0", LocationSyntax::ffmpeg_url, {}, "the scheme \"pipe\""},
        {"fd:3", LocationSyntax::ffmpeg_url, {}, "the scheme \"fd\""},
        {"concat:/a.ts|pipe:0", LocationSyntax::ffmpeg_url, {}, "the scheme \"pipe\""},
        {"concatf:/list.txt", LocationSyntax::ffmpeg_url, {}, "the scheme \"concatf\""},
        {"unix:/run/socket", LocationSyntax::ffmpeg_url, {}, "the scheme \"unix\""},
        {"data:video/mp4;base64,AAAA", LocationSyntax::ffmpeg_url, {}, "the scheme \"data\""},
        {"cache:cache:cache:cache:cache:cache:cache:cache:cache:/a", LocationSyntax::ffmpeg_url, {}, "deep"},
        {"file:///media/a%20b.mp4", LocationSyntax::uri, {"/media/a b.mp4"}, ""},
        {"file://localhost/media/a.mp4", LocationSyntax::uri, {"/media/a.mp4"}, ""},
        {"file://nas/media/a.mp4", LocationSyntax::uri, {}, "another host"},
        {"file:///media/a%2", LocationSyntax::uri, {}, "broken escape"},
        {"/media/plain.mp4", LocationSyntax::uri, {"/media/plain.mp4"}, ""},
        {"rtsp://camera/1", LocationSyntax::uri, {}, ""},
        // FFmpeg's wrappers are FFmpeg's: a URI of that scheme is no file.
        {"cache:/a.mp4", LocationSyntax::uri, {}, "the scheme \"cache\""},
    };
    for (const LocationCase& c : cases) {
        SCOPED_TRACE(c.location);
        const MediaLocation judged = judge_media_location(c.location, c.syntax);
        EXPECT_EQ(judged.files, c.files);
        if (std::string(c.refused).empty()) {
            EXPECT_EQ(judged.refused, "");
        } else {
            EXPECT_NE(judged.refused.find(c.refused), std::string::npos) << judged.refused;
        }
    }
}

class MediaLocationFilesTest : public test::TempFolderTest {};

// Each file a location leads to goes through the opener: a named pipe
// among the parts of a concatenation refuses the whole, by name.
TEST_F(MediaLocationFilesTest, EveryFileOfALocationIsTakenThroughTheOpener) {
    const std::string plain = path("a.ts");
    std::ofstream(plain) << "x";
    const std::string pipe = path("b.ts");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const FileNaming naming{"file", 1024, ""};
    std::string why;
    EXPECT_TRUE(admit_media_location("concat:" + plain + "|" + plain, LocationSyntax::ffmpeg_url, naming, &why))
        << why;
    EXPECT_FALSE(admit_media_location("concat:" + plain + "|" + pipe, LocationSyntax::ffmpeg_url, naming, &why));
    EXPECT_EQ(why, pipe + " is not a regular file (a device, pipe or socket)");
    EXPECT_FALSE(admit_media_location("cache:" + path("missing.ts"), LocationSyntax::ffmpeg_url, naming, &why));
    EXPECT_EQ(why, path("missing.ts") + " does not exist");
    EXPECT_TRUE(admit_media_location("rtsp://127.0.0.1:1/x", LocationSyntax::ffmpeg_url, naming, &why));
}

} // namespace
} // namespace Kavo
