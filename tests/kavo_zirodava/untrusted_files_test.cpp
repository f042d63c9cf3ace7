// The real program, started headless, against files a project names and the
// folders it shares with other users: pictures that claim far more pixels
// than they hold, models that name pipes or files outside their folder, and
// a start-up lock whose name another user took first.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/project_settings.h"
#include "engine/exit_codes.h"
#include "kavo_zirodava/program_process.h"
#include "kavo_zirodava/project_files.h"
#include "support/requirement.h"
#include "utils/temp_folder.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace Kavo::test {
namespace {

constexpr const char* kProgramStarted = "Render loop started";

// --- Pictures ---

std::vector<u8> small_jpeg() {
    std::vector<u8> rgb(64 * 64 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<u8>(i * 7);
    }
    std::vector<u8> jpeg;
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<u8>*>(context);
            out->insert(out->end(), static_cast<u8*>(data), static_cast<u8*>(data) + size);
        },
        &jpeg, 64, 64, 3, rgb.data(), 90);
    return jpeg;
}

// Position of the first marker 0xFF kind, or npos.
size_t find_marker(const std::vector<u8>& jpeg, u8 kind) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == kind) {
            return i;
        }
    }
    return std::string::npos;
}

// The JPEG cut 8 bytes into its coded data, right after the scan header.
std::vector<u8> cut_after_scan_header(std::vector<u8> jpeg) {
    const size_t sos = find_marker(jpeg, 0xDA);
    const size_t header = (static_cast<size_t>(jpeg[sos + 2]) << 8) | jpeg[sos + 3];
    jpeg.resize(sos + 2 + header + 8);
    return jpeg;
}

// A cut JPEG whose frame header claims side x side pixels.
std::vector<u8> jpeg_claiming(u16 side) {
    std::vector<u8> jpeg = small_jpeg();
    const size_t sof = find_marker(jpeg, 0xC0); // 0xFF 0xC0, length, precision, height, width
    for (size_t at : {sof + 5, sof + 7}) {
        jpeg[at] = static_cast<u8>(side >> 8);
        jpeg[at + 1] = static_cast<u8>(side);
    }
    return cut_after_scan_header(jpeg);
}

class UntrustedFilesTest : public TempFolderTest {};

// A picture's header is believed only up to a bound, and a JPEG must reach
// its end marker: a 16384 x 16384 claim in a few hundred bytes (cut after its
// scan header) or in a valid bilevel PNG of some 30 KB is refused before any
// pixel is decoded, and a cut JPEG of a plausible size is refused, each named
// in the log. What the program holds at its peak grows by far less than
// such a picture would take decoded (1 GiB).
TEST_F(UntrustedFilesTest, PicturesClaimingHugeSizesOrCutShortAreRefusedWithoutTheirCost) {
    const std::string hugeJpeg = path("huge_cut.jpg");
    const std::string hugePng = path("huge_black.png");
    const std::string cutJpeg = path("small_cut.jpg");
    write_bytes(hugeJpeg, jpeg_claiming(16384));
    write_bytes(hugePng, zero_png(16384, 16384, 1, 0));
    write_bytes(cutJpeg, cut_after_scan_header(small_jpeg()));
    ASSERT_LT(std::filesystem::file_size(hugePng), 64u * 1024);

    // The same program with no picture at all: its own peak.
    const std::string plainProject = path("plain.qproj");
    write_project(plainProject, {});
    long long plainPeak = -1;
    {
        Program program(root(), {"--headless", "--project", plainProject});
        ASSERT_TRUE(program.awaitLog(kProgramStarted)) << program.err();
        plainPeak = program.peakResidentBytes();
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
    }
    ASSERT_GT(plainPeak, 0);

    const std::string project = path("pictures.qproj");
    write_project(project, {image_entity(hugeJpeg), image_entity(hugePng), image_entity(cutJpeg)});
    Program program(root(), {"--headless", "--project", project});
    const std::string refusedHugeJpeg = "Failed to load image: " + hugeJpeg + " (image too large: 16384 x 16384";
    const std::string refusedHugePng = "Failed to load image: " + hugePng + " (image too large: 16384 x 16384";
    const std::string refusedCutJpeg = "Failed to load image: " + cutJpeg + " (truncated JPEG";
    for (const std::string& line : {std::string(kProgramStarted), refusedHugeJpeg, refusedHugePng, refusedCutJpeg}) {
        EXPECT_TRUE(program.awaitLog(line)) << "never logged: " << line << "\n" << program.log();
    }
    const long long peak = program.peakResidentBytes();
    const long long bound = 300ll << 20;
    EXPECT_LT(peak - plainPeak, bound) << "peak " << (peak >> 20) << " MiB, without pictures " << (plainPeak >> 20)
                                       << " MiB";
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
}

// --- The start-up lock without $XDG_RUNTIME_DIR ---

// What another user can leave at a name in the shared temporary folder: a
// link to a folder of theirs, or (made here as root) a file or folder of
// theirs. Returns a description for the trace; "" when it cannot be made.
std::string take_name(const std::string& name, const std::string& kind, const std::string& elsewhere) {
    constexpr uid_t kNobody = 65534;
    if (kind == "link") {
        return ::symlink(elsewhere.c_str(), name.c_str()) == 0 ? "a link" : "";
    }
    if (::geteuid() != 0) {
        return ""; // another owner needs root
    }
    if (kind == "file") {
        std::ofstream(name) << "theirs";
    } else {
        std::filesystem::create_directory(name);
        ::chmod(name.c_str(), 0777);
    }
    return ::chown(name.c_str(), kNobody, kNobody) == 0 ? "a " + kind + " of user 65534" : "";
}

// The shared temporary folder's old lock name, taken by another user, no
// longer keeps the program from starting: the lock lives in the user's
// private folder (mode 0700), where it still keeps a second instance out.
TEST_F(UntrustedFilesTest, ALockNameTakenInTheSharedTemporaryFolderDoesNotStopTheStart) {
    const std::string uid = std::to_string(::getuid());
    for (const std::string kind : {"link", "file"}) {
        const std::string tmp = path("tmp_" + kind);
        std::filesystem::create_directories(tmp);
        std::filesystem::create_directories(path("theirs"));
        const std::string taken = take_name(tmp + "/kavo-" + uid + "-Zirodava.lock", kind, path("theirs"));
        if (taken.empty()) {
            continue;
        }
        SCOPED_TRACE(taken);
        const std::vector<std::string> env = {"XDG_RUNTIME_DIR=", "TMPDIR=" + tmp};
        Program first(root(), {"--headless"}, env);
        ASSERT_TRUE(first.awaitLog(kProgramStarted)) << first.err();
        struct stat st {};
        ASSERT_EQ(::lstat((tmp + "/kavo-" + uid).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        Program second(root(), {"--headless"}, env);
        EXPECT_EQ(second.waitExit(Program::kEventBound), kExitSecondInstance);
        EXPECT_NE(second.err().find("Another Kavo Zirodava instance is running"), std::string::npos) << second.err();
        first.signal(SIGTERM);
        EXPECT_EQ(first.waitExit(Program::kShutdownBound), 0) << first.err();
    }
}

// The private folder's own name taken by another user (a link, a folder of
// theirs), or a lock file of theirs in it: the program refuses to start and
// names the file or folder and the cause, never a running instance.
TEST_F(UntrustedFilesTest, APrivateLockFolderTakenByAnotherUserIsNamedAsTheCause) {
    const std::string uid = std::to_string(::getuid());
    struct Case {
        std::string kind;
        std::string taken; // relative to the temporary folder
        std::string cause;
    };
    const std::string lockFile = "kavo-" + uid + "/kavo-" + uid + "-Zirodava.lock";
    const Case cases[] = {
        {"link", "kavo-" + uid, "the folder %T/kavo-" + uid + " is a symbolic link"},
        {"folder", "kavo-" + uid, "the folder %T/kavo-" + uid + " belongs to user 65534"},
        {"file", lockFile, "the lock file %T/" + lockFile + " belongs to user 65534"},
    };
    for (const Case& c : cases) {
        const std::string tmp = path("tmp_" + c.kind);
        std::filesystem::create_directories(tmp);
        std::filesystem::create_directories(path("theirs"));
        if (c.kind == "file") {
            std::filesystem::create_directory(tmp + "/kavo-" + uid);
            ::chmod((tmp + "/kavo-" + uid).c_str(), 0700);
        }
        const std::string taken = take_name(tmp + "/" + c.taken, c.kind, path("theirs"));
        if (taken.empty()) {
            continue;
        }
        SCOPED_TRACE(taken);
        Program program(root(), {"--headless"}, {"XDG_RUNTIME_DIR=", "TMPDIR=" + tmp});
        EXPECT_EQ(program.waitExit(Program::kEventBound), kExitSecondInstance);
        std::string cause = c.cause;
        cause.replace(cause.find("%T"), 2, tmp);
        EXPECT_NE(program.err().find("cannot take its single-instance lock"), std::string::npos) << program.err();
        EXPECT_NE(program.err().find(cause), std::string::npos) << cause << "\n" << program.err();
        EXPECT_EQ(program.err().find("Another Kavo Zirodava instance"), std::string::npos) << program.err();
    }
}

// --- A home folder that does not exist ---

// A user whose password entry names a home folder that does not exist (a
// service user's "/nonexistent") and who has no $HOME and no
// $XDG_DATA_HOME: the program starts with its data (kavo.conf, the log) in
// the user's private folder of the temporary folder, makes no home folder,
// and SIGTERM ends it with status 0.
TEST_F(UntrustedFilesTest, AUserWhoseHomeFolderDoesNotExistStarts) {
    constexpr uid_t kNobody = 65534;
    const struct passwd* user = ::getpwuid(kNobody);
    if (::geteuid() != 0 || user == nullptr || std::filesystem::exists(user->pw_dir)) {
        KAVO_MISSING("root and user 65534 with a home folder that does not exist");
    }
    const std::string home = user->pw_dir;
    // The user reaches the program and a temporary folder of its own. The
    // build's folder may be private to its owner (a clone in root's home or
    // in a folder mktemp made), so the user runs a copy of the program's
    // folder made for it: hard links where the file system allows them.
    ::chmod(root().c_str(), 0755);
    const std::string tmp = path("tmp");
    std::filesystem::create_directories(tmp);
    ::chmod(tmp.c_str(), 01777);
    const std::filesystem::path built = Program::programPath();
    const std::string programs = path("programs");
    std::error_code linked;
    std::filesystem::copy(built.parent_path(), programs,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::create_hard_links,
                          linked);
    if (linked) {
        std::filesystem::remove_all(programs);
        std::filesystem::copy(built.parent_path(), programs, std::filesystem::copy_options::recursive);
    }
    ::chmod(programs.c_str(), 0755);
    struct AsUser {
        std::string program = Program::programPath();
        AsUser() { Program::programPath() = "/usr/bin/setpriv"; }
        ~AsUser() { Program::programPath() = program; }
    } asUser;
    Program program(root(),
                    {"--reuid=65534", "--regid=65534", "--clear-groups", "--", programs + "/" + built.filename().string(),
                     "--headless"},
                    {"HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "TMPDIR=" + tmp});
    ASSERT_TRUE(program.awaitCondition([&] { return program.err().find(kProgramStarted) != std::string::npos; }))
        << program.err();
    EXPECT_TRUE(std::filesystem::exists(tmp + "/kavo-65534/kavo/kavo.conf")) << program.err();
    EXPECT_FALSE(std::filesystem::exists(home)) << "the home folder was made";
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
}

// --- Models ---

// A model's references stay in its folder and name regular files only: a
// buffer that is a named pipe is refused at once (the start goes on and the
// project is named), and a buffer or picture reached through "../" is not
// read; each refusal names the model and its reason at error level. An OBJ
// of random bytes, which holds nothing to draw, is said to be so.
TEST_F(UntrustedFilesTest, ModelReferencesOutsideTheirFolderOrToPipesAreRefusedAndNamed) {
    const std::string models = path("project/models");
    const std::string outside = path("outside");
    std::filesystem::create_directories(models);
    std::filesystem::create_directories(outside);
    const std::vector<u8> triangle = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 63, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 63, 0, 0, 0, 0};
    ASSERT_EQ(triangle.size(), 36u);
    write_bytes(models + "/triangle.bin", triangle);
    write_bytes(outside + "/secret.bin", triangle);
    write_bytes(outside + "/secret.jpg", small_jpeg());
    ASSERT_EQ(::mkfifo((models + "/pipe.bin").c_str(), 0600), 0);
    std::ofstream(models + "/pipe.gltf") << triangle_gltf("pipe.bin", "");
    std::ofstream(models + "/escape.gltf") << triangle_gltf("../../outside/secret.bin", "");
    std::ofstream(models + "/picture.gltf") << triangle_gltf("triangle.bin", "../../outside/secret.jpg");
    std::vector<u8> noise(100000);
    std::mt19937 random(76);
    for (u8& b : noise) {
        b = static_cast<u8>(random());
    }
    write_bytes(models + "/noise.obj", noise);
    Config::EntitySettings obj = entity_of(Config::EntityType::model, "noise");
    obj.typeData.model.mesh = models + "/noise.obj";

    const std::string project = path("project/models.qproj");
    write_project(project, {gltf_entity(models + "/pipe.gltf"), gltf_entity(models + "/escape.gltf"),
                            gltf_entity(models + "/picture.gltf"), obj});
    Program program(root(), {"--headless", "--project", project});
    const std::string lines[] = {
        "Project: " + project,
        "Failed to load buffers for GLTF file \"" + models + "/pipe.gltf\": buffer 0: " + models +
            "/pipe.bin is not a regular file",
        "Failed to load buffers for GLTF file \"" + models + "/escape.gltf\": buffer 0: " + models +
            "/../../outside/secret.bin lies outside the folder " + models,
        "GLTF image 0 in " + models + "/ not loaded: " + models + "/../../outside/secret.jpg lies outside the folder " +
            models,
        "Failed to load model \"" + models + "/noise.obj\"",
        kProgramStarted,
    };
    // Each awaited in turn within its bound: a start held by a read of the
    // pipe ends the test at the first line missing (the program is killed).
    for (const std::string& line : lines) {
        ASSERT_TRUE(program.awaitLog(line)) << "never logged: " << line << "\n" << program.log();
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
}

} // namespace
} // namespace Kavo::test
