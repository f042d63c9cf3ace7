// The node-map panel and the feature editors over a loaded camera model, in
// headless Dear ImGui frames with scripted mouse input: the tree and its
// filter, busy lines until the camera answers, the register traffic lists,
// string lines, editors that put features under control and edit their
// records, the command button, and hostile descriptions (category cycles,
// '%' in units).
#include "modules/video_capture/genicam/genicam_gui.h"

#include <gtest/gtest.h>

#include <map>

#include "modules/video_capture/genicam/genicam_feature_editors.h"
#include "modules/video_capture/genicam/genicam_xml_parser.h"
#include "panel_driver.h"

namespace Kavo {
namespace {

using Bytes = std::vector<u8>;

// The tests lean on details of this description. Loop lists itself; Gain stands in two categories;
// Root refers straight to an IntReg; Hidden is in no category. Flip and Mirror share one register,
// but only Mirror depends on Avail. Steps has a signed register and a unit made of format
// directives. Changing a category also changes the counts that the filter tests expect.
const char* const kModel = R"(<RegisterDescription>
  <Category Name="Root"><pFeature>Acq</pFeature><pFeature>Analog</pFeature><pFeature>Info</pFeature>
    <pFeature>RawReg</pFeature><pFeature>Loop</pFeature></Category>
  <Category Name="Acq"><DisplayName>Acquisition</DisplayName><pFeature>Width</pFeature><pFeature>Start</pFeature>
    <pFeature>Mode</pFeature><pFeature>Flip</pFeature><pFeature>Gain</pFeature></Category>
  <Category Name="Analog"><pFeature>Gain</pFeature><pFeature>Mirror</pFeature><pFeature>Big</pFeature>
    <pFeature>Steps</pFeature><pFeature>Level</pFeature></Category>
  <Category Name="Info"><pFeature>Serial</pFeature><pFeature>Name</pFeature><pFeature>Vendor</pFeature></Category>
  <Category Name="Loop"><pFeature>Loop</pFeature><pFeature>Width</pFeature></Category>
  <Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min><Max>4096</Max><Inc>5</Inc><Unit>px</Unit></Integer>
  <IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Integer Name="Steps"><pValue>StepsReg</pValue><Inc>5</Inc><Unit>%n%s</Unit></Integer>
  <IntReg Name="StepsReg"><Address>0x104</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Signed</Sign><Endianess>BigEndian</Endianess></IntReg>
  <Integer Name="Big"><pValue>BigReg</pValue></Integer>
  <IntReg Name="BigReg"><Address>0x108</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Command Name="Start"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="StartReg"><Address>0x200</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Enumeration Name="Mode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry>
    <EnumEntry Name="Continuous"><Value>1</Value></EnumEntry><pValue>ModeReg</pValue></Enumeration>
  <IntReg Name="ModeReg"><Address>0x110</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Boolean Name="Flip"><pValue>FlipReg</pValue></Boolean>
  <IntReg Name="FlipReg"><Address>0x114</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Boolean Name="Mirror"><pIsAvailable>Avail</pIsAvailable><pValue>FlipReg</pValue></Boolean>
  <IntReg Name="Avail"><Address>0x118</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Float Name="Gain"><DisplayName>Gain</DisplayName><pValue>GainReg</pValue><Min>0</Min><Max>100</Max></Float>
  <FloatReg Name="GainReg"><Address>0x120</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
  <Float Name="Level"><pValue>LevelReg</pValue></Float>
  <FloatReg Name="LevelReg"><Address>0x124</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
  <StringReg Name="Serial"><Address>0x300</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
  <StringReg Name="Name"><Address>0x308</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
  <String Name="Vendor"><Value>Acme</Value></String>
  <IntReg Name="RawReg"><Address>0x400</Address><Length>4</Length><pPort>Device</pPort></IntReg>
  <Integer Name="Hidden"><Value>3</Value></Integer>
  <Command Name="AcquisitionStart"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
  <Command Name="AcquisitionStop"><pValue>StartReg</pValue><CommandValue>0</CommandValue></Command>
  <Port Name="Device"/>
</RegisterDescription>)";

// Most significant byte first, to match the BigEndian registers: 640 becomes 00 00 02 80.
Bytes be32(u32 v) { return {u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)}; }

// Copies the bit pattern rather than converting the number, since a FloatReg holds the raw IEEE
// 754 bytes.
Bytes be_float(float f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return be32(v);
}

class GenicamGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This string dies when SetUp returns, while the tests go on reading names from the
        // device, so the model has to keep its own copy of the text.
        const std::string xml = kModel;
        device = create_genicam_device(nullptr, reinterpret_cast<const u8*>(xml.data()), static_cast<i32>(xml.size()),
                                       false);
        // A fatal assertion in SetUp also skips the test body, which would otherwise use a null
        // device.
        ASSERT_NE(device, nullptr);
        setRegister(0x100, be32(640));
        setRegister(0x104, be32(0));
        // As one big-endian number this is 0x12A05F200 = 5000000000, more than 32 bits can hold.
        setRegister(0x108, {0, 0, 0, 1, 0x2A, 0x05, 0xF2, 0x00}); // 5000000000
        setRegister(0x110, be32(1));
        setRegister(0x114, be32(1));
        setRegister(0x118, be32(1));
        setRegister(0x120, be_float(50.4f));
        setRegister(0x124, be_float(0.0f));
        // Fills all eight bytes without a terminating zero; the register after it ends its text
        // early.
        setRegister(0x300, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
        setRegister(0x308, {'h', 'i', 0, 0, 0, 0, 0, 0});
    }
    // Changes only the simulated memory. The device sees new bytes when answer() next runs, so a
    // value that was read before stays as it was until then.
    void setRegister(u64 address, const Bytes& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            memory[address + i] = bytes[i];
        }
    }
    // The camera answers every outstanding read from its memory.
    void answer() {
        // Goes over all requests in the list, also those answered before, so each round refreshes
        // earlier reads with the current memory. Setting delivered to requested is what marks a
        // read as answered.
        for (GenicamReadRequest& r : device->read_requests) {
            r.data.resize(r.length);
            for (u64 i = 0; i < r.length; ++i) {
                // Addresses nobody set read as 0. The count() test keeps the lookup from adding
                // entries to the map.
                r.data[i] = memory.count(r.address + i) ? memory[r.address + i] : 0;
            }
            r.delivered = r.requested;
        }
    }
    std::function<void()> panel() {
        // The time is fixed at 10.0, so the panel's output doesn't depend on how long a test runs.
        return [this] { draw_genicam_gui(device.get(), settings, 10.0); };
    }
    // Frames until every value the open tree shows has been read.
    const std::string& settle(int openDepth) {
        for (int i = 0; i < 4; ++i) {
            ui.frame(panel(), openDepth);
            answer();
        }
        return ui.frame(panel(), openDepth);
    }

    std::unique_ptr<GenicamDevice> device;
    std::map<u64, u8> memory;
    Config::GenicamSettings settings;
    test::PanelDriver ui;
};

TEST_F(GenicamGuiTest, WithoutAModelNothingIsDrawn) {
    ui.frame([&] { draw_genicam_gui(nullptr, settings, 0.0); }, 9);
    EXPECT_EQ(ui.text, "");
}

TEST_F(GenicamGuiTest, ValuesAreBusyUntilTheCameraAnswersAndShowingThemAsksForReads) {
    // One level opens the outer node only; the features lie deeper, below their categories.
    ui.frame(panel(), 1);
    EXPECT_TRUE(device->read_requests.empty()) << "closed categories read nothing";
    const std::string& busy = ui.frame(panel(), 3);
    // The frame is drawn but not answered, so the feature's name is there while its value is still
    // missing.
    EXPECT_FALSE(device->read_requests.empty());
    EXPECT_TRUE(ui.shows("Width [int]")) << busy;
    EXPECT_FALSE(ui.shows("640")) << "no value before the answer";
    const std::string& shown = settle(4);
    EXPECT_TRUE(ui.shows("Acquisition")) << "categories show their display name";
    EXPECT_TRUE(ui.shows("640 px")) << shown;
    EXPECT_TRUE(ui.shows("Serial: ABCDEFG")) << "eight letters without a zero: the first seven";
    EXPECT_FALSE(ui.shows("ABCDEFGH"));
    EXPECT_TRUE(ui.shows("Name: hi"));
    EXPECT_TRUE(ui.shows("Vendor: Acme"));
    EXPECT_TRUE(ui.shows("(unhandled node type: IntReg)")) << "a category referencing an IntReg";
    // The register holds 5000000000. The panel prints it in full but offers no editor for it.
    EXPECT_TRUE(ui.shows("Integer is too large to edit: 5000000000"));
    EXPECT_FALSE(ui.shows("Hidden [int]")) << "not reachable from Root";
}

// Matching ignores case and also covers the type tag, so "[bool]" selects by kind. With an empty
// filter the category tree comes back, and closed categories hide their features.
TEST_F(GenicamGuiTest, TheFilterFlattensTheTreeIntoMatchingFeatures) {
    struct Case {
        const char* filter;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
        // The expected number of Gain lines; 0 means that the case doesn't count them.
        int gainLines;
    };
    const Case cases[] = {
        {"gAIn", {"Gain [float]"}, {"Width [int]", "Flip [bool]", "Acquisition", "Analog"}, 2},
        {"[bool]", {"Flip [bool]", "Mirror [bool]"}, {"Gain [float]", "Width [int]", "Mode [enum]"}, 0},
        {"", {"Acquisition", "Analog", "Info"}, {"Gain [float]"}, 0},
    };
    for (const Case& c : cases) {
        device->filter_text = c.filter;
        settle(1); // "All Settings" open, categories closed
        for (const std::string& s : c.shown) {
            EXPECT_TRUE(ui.shows(s)) << c.filter << ": " << s << "\n" << ui.text;
        }
        for (const std::string& s : c.hidden) {
            EXPECT_FALSE(ui.shows(s)) << c.filter << ": " << s;
        }
        if (c.gainLines > 0) {
            EXPECT_EQ(ui.count("Gain [float]"), c.gainLines) << "a feature in two categories is listed twice";
        }
    }
}

// Loop contains itself and Width, so each level of descent lists Width once more. Without a limit
// on the depth the frame would never end.
TEST_F(GenicamGuiTest, ACategoryCycleIsCutAndTheFrameEnds) {
    device->filter_text = "width";
    const std::string& text = settle(40);
    // At least two: one through Acq and one through Loop. The upper bound ties the repeats to the
    // depth limit, with 2 to spare.
    EXPECT_GE(ui.count("Width [int]"), 2) << text;
    EXPECT_LE(ui.count("Width [int]"), kGenicamGuiMaxCategoryDepth + 2);
    device->filter_text.clear();
    // Without a filter the same cycle shows as nested tree nodes, and the place where it is cut is
    // named in the tree.
    settle(40);
    EXPECT_TRUE(ui.shows("(categories nested too deep: Loop)"));
}

// Four bytes of data are printed as one number, least significant byte first: 78 56 34 12 becomes
// 0x12345678. Another length, such as 2, only reports success, and a request without data is still
// waiting.
TEST_F(GenicamGuiTest, RequestListsShowTheirEntriesAndClearEmptiesThem) {
    GenicamReadRequest two;
    two.address = 0x1234;
    two.length = 2;
    two.data = {1, 2};
    GenicamReadRequest waiting;
    waiting.address = 0x1238;
    waiting.length = 4;
    GenicamReadRequest word;
    word.address = 0x123C;
    word.length = 4;
    word.data = {0x78, 0x56, 0x34, 0x12};
    device->read_requests = {two, waiting, word};
    GenicamWriteRequest w;
    w.address = 0x200;
    w.data = {0x01, 0x00, 0x00, 0x00};
    // A stamp ahead of acked_stamp means that the latest write hasn't been acknowledged yet; the
    // panel shows both numbers.
    w.stamp = 3;
    w.acked_stamp = 2;
    device->write_requests = {w};
    EXPECT_EQ(genicam_read_request_line(two), "0x00001234 (2) read ok");
    EXPECT_EQ(genicam_read_request_line(waiting).rfind("0x00001238 (4) waiting for read", 0), 0u);
    EXPECT_EQ(genicam_read_request_line(word), "0x0000123C (4): 0x12345678");
    EXPECT_EQ(genicam_write_request_line(w), "0x00000200 (4): 0x00000001");

    device->filter_text = "nothing matches"; // no feature drawn: the lists change only by Clear
    ui.frame(panel(), 3);
    EXPECT_TRUE(ui.shows("0x00001234 (2) read ok")) << ui.text;
    EXPECT_TRUE(ui.shows("counter: 3, ack: 2, time:"));
    // Writes first: the write list lies below the read list, which the
    // availability read of Mirror refills at every frame.
    ui.click("Clear Write Requests", panel(), 3);
    EXPECT_TRUE(device->write_requests.empty());
    EXPECT_EQ(device->read_requests.size(), 4u) << "three entries and the availability read";
    ui.click("Clear Read Requests", panel(), 3);
    // Clicking runs further frames after the list is emptied, so the expected state is one renewed
    // request, not an empty list.
    ASSERT_EQ(device->read_requests.size(), 1u) << "only what the next frame asked for again";
    EXPECT_EQ(device->read_requests[0].address, 0x118u) << "Mirror's availability";
}

// One frame without any answer is enough, because these lines come from the parsed description and
// not from registers. Addresses are padded to 16 hex digits.
TEST_F(GenicamGuiTest, XmlInfoListsEveryKindWithItsLines) {
    const std::string& text = ui.frame(panel(), 5);
    for (const char* line : {"Feature: Width", "Min: 16", "Max: 4096", "Inc: 5", "Unit: px", "pValue: WidthReg",
                             "Address: 0x0000000000000100", "Length: 4", "accessMode: Read Write", "Big endian",
                             "Signed", "Value: 1", "CommandValue: 1", "pIsAvailable: Avail", "Visibility: Beginner",
                             "DisplayName: Gain", "Min: 0.000000", "Max: 100.000000", "Value: Acme"}) {
        EXPECT_TRUE(text.find(line) != std::string::npos) << line;
    }
    EXPECT_TRUE(ui.shows("Hidden")) << "listed under XML Info though not under Root";
}

TEST_F(GenicamGuiTest, ControlActiveMakesARecordOfTheCameraValueAndUntickingRemovesIt) {
    device->filter_text = "steps";
    // The register gets FF FF FF D8. Read as unsigned that would be 4294967256; only the Signed
    // attribute of StepsReg makes it -40.
    setRegister(0x104, be32(static_cast<u32>(-40)));
    // The value has to be read before the box is ticked, since the new record starts from what the
    // camera reported.
    settle(2);
    ui.click("Control Active", panel(), 2);
    ASSERT_EQ(settings.integer_configs.size(), 1u) << ui.text;
    EXPECT_EQ(settings.integer_configs[0].name, "Steps");
    EXPECT_EQ(genicam_integer_record_value(settings.integer_configs[0]), -40) << "the camera's signed value";
    // A new record doesn't synchronise on its own, so putting a feature under control can't change
    // the camera.
    EXPECT_EQ(settings.integer_configs[0].sync, Config::GenicamSyncMethod::none);
    // Draws the panel again with the record in place, so that its editor, with the Sync choice, is
    // on screen before the next click.
    settle(2);
    EXPECT_TRUE(ui.shows("Sync")) << ui.text;
    ui.click("Control Active", panel(), 2);
    EXPECT_TRUE(settings.integer_configs.empty());
    EXPECT_TRUE(device->write_requests.empty()) << "nothing is written to the camera";

    // A record whose node is absent is kept and shown nowhere.
    Config::GenicamIntegerConfig absent;
    absent.name = "NoSuchFeature";
    settings.integer_configs = {absent};
    device->filter_text.clear();
    settle(0);
    EXPECT_FALSE(ui.shows("NoSuchFeature"));
    EXPECT_EQ(settings.integer_configs.size(), 1u);
}

// Steps has an increment of 5. A drag of -12 lands on -12 and snaps to -10; rounding down would
// give -15. A drag of 12 gives 10.
TEST_F(GenicamGuiTest, IntegerDragsSnapTowardZeroOntoTheIncrement) {
    struct Case {
        float dx;
        i64 stored;
    };
    for (const Case& c : {Case{-12.0f, -10}, Case{12.0f, 10}}) {
        // Starts each case from a fresh record, so the second drag isn't added to the first.
        settings = {};
        Config::GenicamIntegerConfig steps;
        steps.name = "Steps";
        settings.integer_configs = {steps};
        settle(0);
        ui.drag("Steps", c.dx, panel(), 0);
        EXPECT_EQ(genicam_integer_record_value(settings.integer_configs[0]), c.stored) << c.dx << "\n" << ui.text;
        // Negative values need -1 in value_b and others 0, as in the upper half of a sign-extended
        // 64-bit number. With 0 there, -10 would read back as a large positive value.
        EXPECT_EQ(settings.integer_configs[0].value_b, c.stored < 0 ? -1 : 0);
    }
    EXPECT_EQ(genicam_snap_to_increment(12, 0), 12) << "an increment of 0 is ignored";
    EXPECT_EQ(genicam_snap_to_increment(-7, -3), -7) << "a negative increment is ignored";
    // The lowest i32 has no positive counterpart in 32 bits, so snapping must not get there by
    // negating it.
    EXPECT_EQ(genicam_snap_to_increment(std::numeric_limits<i32>::min(), 1), std::numeric_limits<i32>::min());
}

// With the camera at 50.4 and the record at 50.0, the difference of 0.4 is within the tolerance
// and the record takes the camera's value. At 52.0 the difference is 2.0, and the record keeps
// 50.0.
TEST_F(GenicamGuiTest, FloatRecordsFollowTheCameraWithinTheTolerance) {
    struct Case {
        float camera;
        float record;
        float after;
        bool dots;
    };
    // Gain: Min 0, Max 100, tolerance 1.0.
    const Case cases[] = {{50.4f, 50.0f, 50.4f, false}, {52.0f, 50.0f, 50.0f, true}};
    for (const Case& c : cases) {
        setRegister(0x120, be_float(c.camera));
        // Drops the answers of the previous case. Otherwise the first frame would still see 50.4,
        // pull the new record from 50.0 to 50.4, and the second case would fail.
        device->read_requests.clear();
        settings = {};
        Config::GenicamFloatConfig gain;
        gain.name = "Gain";
        gain.value = c.record;
        settings.float_configs = {gain};
        settle(0);
        EXPECT_FLOAT_EQ(settings.float_configs[0].value, c.after) << c.camera;
    }
    // An address has six bytes, taken from the lower end of the 64-bit value; the upper two, 00
    // and 11, are dropped.
    EXPECT_EQ(mac_address_to_string(0x0011223344556677), "22-33-44-55-66-77");
    // Doubling each percent sign makes a format function print it as text.
    EXPECT_EQ(genicam_format_escape("%n%s"), "%%n%%s");
}

// The unit comes from the camera and ends up in a format string. Unescaped, its directives would
// make the formatter write to or read from arguments that don't exist.
TEST_F(GenicamGuiTest, ACameraUnitWithFormatDirectivesIsShownAsText) {
    Config::GenicamIntegerConfig steps;
    steps.name = "Steps";
    settings.integer_configs = {steps};
    const std::string& text = settle(0);
    EXPECT_TRUE(text.find("0 %n%s") != std::string::npos) << text;
}

TEST_F(GenicamGuiTest, EnumerationsShowTheCurrentEntryOrNoSelection) {
    Config::GenicamEnumerationConfig mode;
    mode.name = "Mode";
    mode.value = 7; // matches no entry
    settings.enumeration_configs = {mode};
    const std::string& text = settle(0);
    // The camera itself reports 1, which is Continuous. Its absence shows that the record's own
    // value is displayed and isn't replaced by the camera's.
    EXPECT_FALSE(text.find("Continuous") != std::string::npos) << "no selection shown\n" << text;
    settings.enumeration_configs[0].value = 1;
    settle(0);
    EXPECT_TRUE(ui.shows("Continuous"));
    // The index counts entries in the list, where Off comes first; what gets stored is the entry's
    // value.
    ui.choose("Mode", 0, panel(), 0);
    EXPECT_EQ(settings.enumeration_configs[0].value, 0) << "picking Off stores its value";
}

// The command value 1 is written to StartReg at 0x200 as four big-endian bytes.
TEST_F(GenicamGuiTest, SendCommandQueuesTheValueInTheRegistersByteOrderEveryTime) {
    Config::GenicamCommandConfig start;
    start.name = "Start";
    settings.command_configs = {start};
    settle(0);
    ui.click("Start", panel(), 0);
    ASSERT_EQ(device->write_requests.size(), 1u) << ui.text;
    EXPECT_EQ(device->write_requests[0].address, 0x200u);
    EXPECT_EQ(device->write_requests[0].data, (Bytes{0, 0, 0, 1}));
    // Copied before the second click, since that click changes the request. The bytes stay the
    // same, so the stamp is the only sign that the command is to be sent again.
    const u64 stamp = device->write_requests[0].stamp;
    ui.click("Start", panel(), 0);
    EXPECT_GT(device->write_requests[0].stamp, stamp) << "the same bytes are sent again";
    settings.command_configs[0].fire_command_on_every_x_update = true;
    settings.command_configs[0].fire_command_on_every_x_update_x = 4;
    settle(0);
    EXPECT_TRUE(ui.shows("Start: Autofire every 4 frames"));
}

// Mirror can't be offered for control until Avail has been read. The first frame is left
// unanswered on purpose; settle() then delivers the 1 stored at 0x118 and the editor appears.
TEST_F(GenicamGuiTest, BusyAvailabilityGreysTheFeature) {
    device->filter_text = "mirror";
    ui.frame(panel(), 2);
    EXPECT_TRUE(ui.shows("Mirror [bool]")) << "busy line while Avail is unread";
    EXPECT_FALSE(ui.shows("Control Active"));
    settle(3);
    EXPECT_TRUE(ui.shows("Control Active")) << ui.text;
}

} // namespace
} // namespace Kavo
