// The capture device list over scripted V4L2 devices: hidden name prefixes,
// sorting, opening by path then by a unique name, the subtype names and
// codes, settings fields that form no GUID, and the list service's scans.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <chrono>
#include <thread>

#include "config/panorama_video_settings.h"
#include "fake_capture_device.h"
#include "services/capture_devices/dshow_device_list.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

using test::FakeCaptureDevices;
using test::FakeCaptureFormat;
using test::FakeCaptureNode;
using test::FakeCaptureSize;

// Runs the device list, device opening and subtype conversions against scripted devices. A test
// puts nodes into its own FakeCaptureDevices by index, and the node at index N is then found as
// /dev/videoN, so the fake has to be filled before the call that scans or opens. The subtype tests
// need no device: they convert between GUIDs, V4L2 codes, names and settings fields, and read the
// captured log. The last test drives the list's own thread, so it waits for a scan count before it
// reads results.
FakeCaptureNode list_test_node(const char* card) {
    FakeCaptureNode node;
    node.card = card;
    node.formats.push_back(FakeCaptureFormat{V4L2_PIX_FMT_YUYV, {FakeCaptureSize{64, 32, {{1, 30}}, false}}});
    return node;
}

// Keeps the order of the list, so comparing the result with a literal vector checks the sorting as
// well as the contents.
std::vector<std::string> list_names(const std::vector<DshowDeviceInfo>& devices) {
    std::vector<std::string> names;
    for (const DshowDeviceInfo& d : devices) {
        names.push_back(d.name);
    }
    return names;
}

TEST(DshowDeviceInfoTest, HidesTheKnownPrefixesUnlessAskedAndSortsByName) {
    FakeCaptureDevices fake;
    // The cards are installed out of order, so a sorted result cannot come from the node indexes.
    // "My Decklink" has the hidden word but not at its start, and "point grey lower" differs from
    // the prefix in case; both stay visible.
    const char* cards[] = {"Webcam Z", "Decklink Video Capture", "My Decklink", "NewTek NDI Source",
                           "Point Grey Camera", "Capture Card A", "point grey lower"};
    for (int i = 0; i < static_cast<int>(std::size(cards)); ++i) {
        fake.setNode(i, list_test_node(cards[i]));
    }
    // Sorting goes by character code: 'W' (0x57) comes before 'p' (0x70), which puts the
    // lower-case name last.
    EXPECT_EQ(list_names(get_dshow_device_info(false)),
              (std::vector<std::string>{"Capture Card A", "My Decklink", "Webcam Z", "point grey lower"}));
    EXPECT_EQ(list_names(get_dshow_device_info(true)),
              (std::vector<std::string>{"Capture Card A", "Decklink Video Capture", "My Decklink",
                                        "NewTek NDI Source", "Point Grey Camera", "Webcam Z", "point grey lower"}));
}

TEST(DshowDeviceInfoTest, NoDevicesGiveAnEmptyListWithoutLogLines) {
    FakeCaptureDevices fake;
    test::LogLines log;
    EXPECT_TRUE(get_dshow_device_info(false).empty());
    EXPECT_EQ(log.size(), 0u);
}

TEST(DshowDeviceInfoTest, OpensByPathThenByAUniqueName) {
    FakeCaptureDevices fake;
    fake.setNode(0, list_test_node("Twin"));
    fake.setNode(1, list_test_node("Twin"));
    fake.setNode(2, list_test_node("Single"));
    struct Case {
        const char* path;
        const char* name;
        const char* openedCard; // null: nothing opens
        const char* pathAfter;
    };
    const Case cases[] = {
        {"/dev/video1", "Twin", "Twin", "/dev/video1"},         // the path wins
        {"/dev/video2", "Twin", "Single", "/dev/video2"},       // by path, whatever the name says
        {"", "Twin", "Twin", ""},                               // empty path: the first of that name
        {"/dev/video9", "Twin", nullptr, "/dev/video9"},        // gone, and the name is not unique
        {"/dev/video9", "Single", "Single", "/dev/video2"},     // moved: found by its unique name
        {"/dev/video9", "", nullptr, "/dev/video9"},            // no name to fall back on
        {"", "Nobody", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + c.name);
        // A fresh copy for each case, because the call may rewrite it. With "/dev/video9" and
        // "Single" no node 9 exists, the name matches node 2 alone, and the path becomes
        // "/dev/video2". An empty path stays empty even when a device opens by name.
        std::string path = c.path;
        auto device = create_dshow_device(path, c.name);
        if (c.openedCard == nullptr) {
            EXPECT_EQ(device, nullptr);
        } else {
            // ASSERT leaves the test on a null device, so name() is not called through a null
            // pointer.
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(device->name(), c.openedCard);
        }
        EXPECT_EQ(path, c.pathAfter);
    }
}

TEST(DshowSubtypeTest, NamesAndCodes) {
    test::LogLines log;
    struct Case {
        DshowGuid subtype;
        const char* name;
    };
    // RGB8 and RGB24 differ only in data1, so the other fields are taken over from the RGB24
    // subtype.
    DshowGuid rgb8 = dshow_rgb24_subtype();
    rgb8.data1 = 0xE436EB7A;
    // Not four characters but the plain number 21 in the same GUID field, which the name table
    // knows as a D3D format.
    DshowGuid d3d = dshow_fourcc_subtype(21);
    const Case cases[] = {
        {dshow_fourcc_subtype(dshow_fourcc('M', 'J', 'P', 'G')), "Motion Jpeg"},
        {dshow_fourcc_subtype(dshow_fourcc('Y', 'U', 'Y', '2')), "YUY2"},
        {dshow_fourcc_subtype(dshow_fourcc('d', 'v', 'c', ' ')), "dvc "},
        {dshow_fourcc_subtype(dshow_fourcc('v', '2', '1', '0')), "v210"},
        {dshow_rgb24_subtype(), "RGB24"},
        {rgb8, "RGB8"},
        {d3d, "D3DFMT_A8R8G8B8"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(subtype_guid_to_string(c.subtype), c.name);
    }
    EXPECT_EQ(log.count("Unknown subtype"), 0);
    // Codes compare case-sensitively: upper-case V210 is not in the table.
    EXPECT_STREQ(subtype_guid_to_string(dshow_fourcc_subtype(dshow_fourcc('V', '2', '1', '0'))), "Unknown");
    // The first GUID field is the code read as a little-endian number: 'V' 0x56, '2' 0x32, '1'
    // 0x31, '0' 0x30 give 30313256.
    EXPECT_EQ(log.count("Unknown subtype: 30313256-0000-0010-8000-00AA00389B71"), 1) << log.all();

    // The supported subtypes and their V4L2 codes, both ways.
    struct Code {
        DshowGuid subtype;
        u32 v4l2;
        VideoCaptureFormat format;
        bool listedAs; // a device's code lists as this subtype
    };
    // Several subtypes may share one V4L2 code: YUY2 and YUYV both map to V4L2_PIX_FMT_YUYV, but
    // the way back yields YUY2, so the YUYV row has listedAs false. The same holds for UYVY and
    // HDYC. RGBA has no V4L2 code and gives 0.
    const Code codes[] = {
        {dshow_fourcc_subtype(dshow_fourcc('Y', 'V', '1', '2')), V4L2_PIX_FMT_YVU420, VideoCaptureFormat::yuv, true},
        {dshow_fourcc_subtype(dshow_fourcc('N', 'V', '1', '2')), V4L2_PIX_FMT_NV12, VideoCaptureFormat::nv12, true},
        {dshow_fourcc_subtype(dshow_fourcc('Y', 'U', 'Y', '2')), V4L2_PIX_FMT_YUYV, VideoCaptureFormat::yuyv, true},
        {dshow_fourcc_subtype(dshow_fourcc('Y', 'U', 'Y', 'V')), V4L2_PIX_FMT_YUYV, VideoCaptureFormat::yuyv, false},
        {dshow_fourcc_subtype(dshow_fourcc('U', 'Y', 'V', 'Y')), V4L2_PIX_FMT_UYVY, VideoCaptureFormat::uyvy, true},
        {dshow_fourcc_subtype(dshow_fourcc('H', 'D', 'Y', 'C')), V4L2_PIX_FMT_UYVY, VideoCaptureFormat::uyvy, false},
        {dshow_rgb24_subtype(), V4L2_PIX_FMT_BGR24, VideoCaptureFormat::bgr, true},
        {dshow_fourcc_subtype(dshow_fourcc('H', '2', '6', '4')), V4L2_PIX_FMT_H264, VideoCaptureFormat::invalid, true},
        {dshow_fourcc_subtype(dshow_fourcc('M', 'J', 'P', 'G')), V4L2_PIX_FMT_MJPEG, VideoCaptureFormat::invalid, true},
        {dshow_fourcc_subtype(dshow_fourcc('R', 'G', 'B', 'A')), 0, VideoCaptureFormat::invalid, false},
    };
    for (const Code& c : codes) {
        SCOPED_TRACE(c.v4l2);
        EXPECT_EQ(dshow_subtype_to_v4l2(c.subtype), c.v4l2);
        EXPECT_EQ(dshow_subtype_format(c.subtype), c.format);
        DshowGuid back;
        if (c.listedAs) {
            ASSERT_TRUE(dshow_subtype_from_v4l2(c.v4l2, &back));
            EXPECT_TRUE(back == c.subtype);
        }
    }
    // The two compressed subtypes have no raw format, hence invalid in the table above; they are
    // told apart by their decoder codec instead.
    EXPECT_EQ(dshow_subtype_codec(dshow_fourcc_subtype(dshow_fourcc('H', '2', '6', '4'))),
              static_cast<i32>(Config::NvdecCodec::h264));
    EXPECT_EQ(dshow_subtype_codec(dshow_fourcc_subtype(dshow_fourcc('M', 'J', 'P', 'G'))),
              static_cast<i32>(Config::NvdecCodec::m_j_p_e_g));
    // YUV420 stores its chroma planes in the opposite order to YVU420, so it must not be listed as
    // YV12.
    DshowGuid none;
    EXPECT_FALSE(dshow_subtype_from_v4l2(V4L2_PIX_FMT_YUV420, &none));
}

TEST(DshowSubtypeTest, SettingsFieldsOutsideTheirWidthsFormNoGuid) {
    test::LogLines log;
    Config::VideoCaptureFormatSubtypeGuid fields; // the default: YV12
    DshowGuid subtype;
    ASSERT_TRUE(dshow_guid_from_settings(fields, &subtype));
    EXPECT_STREQ(subtype_guid_to_string(subtype), "YV12");
    Config::VideoCaptureFormatSubtypeGuid back;
    // A new settings object already holds the YV12 defaults; clearing data1 proves that the
    // conversion writes it.
    back.data1 = 0;
    dshow_guid_to_settings(subtype, &back);
    EXPECT_EQ(back.data1, fields.data1);
    EXPECT_EQ(back.data47, fields.data47);

    // Starts from the valid defaults and changes one field, so a refusal can only be due to that
    // field.
    const auto bad = [](auto change) {
        Config::VideoCaptureFormatSubtypeGuid f;
        change(f);
        return f;
    };
    // The settings fields are wider than the GUID's: data1 must fit 32 bits, data2 and data3 16,
    // data40 to data47 8. 0x100000000 and 256 are each one past the largest value; cut to width,
    // both would turn into 0.
    const Config::VideoCaptureFormatSubtypeGuid cases[] = {
        bad([](auto& f) { f.data1 = 0x100000000ll; }), bad([](auto& f) { f.data1 = -1; }),
        bad([](auto& f) { f.data2 = 0x10000; }),       bad([](auto& f) { f.data3 = -5; }),
        bad([](auto& f) { f.data40 = 256; }),          bad([](auto& f) { f.data47 = -1; }),
    };
    for (const auto& f : cases) {
        EXPECT_FALSE(dshow_guid_from_settings(f, &subtype));
    }
    EXPECT_EQ(log.count("Pixel format fields outside their widths"), static_cast<int>(std::size(cases)));
}

// Waits (bounded) until the list's thread finished `scans` scans.
bool wait_for_scans(DshowDeviceList& list, i32 scans) {
    // The count runs from the list's construction, not from this call, so callers pass the total
    // they expect: 1, then 2. The steady clock keeps the limit unaffected by changes to the system
    // time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (list.scanCount() < scans && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return list.scanCount() >= scans;
}

TEST(DshowDeviceListTest, ScansOnRequestOnItsOwnThread) {
    FakeCaptureDevices fake;
    fake.setNode(0, list_test_node("Webcam"));
    fake.setNode(1, list_test_node("Decklink Quad"));
    // Declared after the fake and therefore destroyed before it, so the scripted devices outlive
    // the list that scans them.
    DshowDeviceList list;
    // The constructor's scan, before any thread ran.
    EXPECT_EQ(list_names(list.getDevices()), (std::vector<std::string>{"Webcam"}));
    // The constructor's scan is not counted; the first requested scan brings the count to 1.
    EXPECT_EQ(list.scanCount(), 0);

    list.requestScan(true);
    ASSERT_TRUE(wait_for_scans(list, 1)) << "waited 30 s for a scan";
    EXPECT_EQ(list_names(list.getDevices()), (std::vector<std::string>{"Decklink Quad", "Webcam"}));

    // Node 1 is still plugged in, but this request hides the known prefixes again, so removing the
    // webcam leaves nothing to show.
    fake.unplug(0);
    list.requestScan(false);
    ASSERT_TRUE(wait_for_scans(list, 2)) << "waited 30 s for a scan";
    EXPECT_TRUE(list.getDevices().empty());
}

} // namespace
} // namespace Kavo
