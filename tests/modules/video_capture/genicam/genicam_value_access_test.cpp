// GenICam value access over a loaded model: register bytes from the read
// cache (requests made by a first read), decoding, bit fields, formula nodes,
// writes into the write list with their resend rule.
#include "modules/video_capture/genicam/genicam_value_access.h"

#include <gtest/gtest.h>

#include "modules/video_capture/genicam/genicam_xml_parser.h"

namespace Kavo {
namespace {

using Bytes = std::vector<u8>;

// The registers are laid out so that tests can share bytes: Big and Little decode the same word at
// 0x2000 in two byte orders, ForeignPort repeats SignedReg's address on another port, and the
// masked registers all sit on the word at 0x3000. In these big-endian registers an LSB and MSB
// pair counts from the top, so LSB 31 with MSB 24 is the last byte. Changing an address or a
// length here changes the byte rows and request lengths written out in the tests below.
const char* const kModel = R"(<RegisterDescription>
  <IntReg Name="Odd"><Address>0x1002</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Big"><Address>0x2000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Little"><Address>0x2000</Address><Length>4</Length><pPort>Device</pPort></IntReg>
  <IntReg Name="SignedReg"><Address>0x2004</Address><Length>4</Length><pPort>Device</pPort><Sign>Signed</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="ForeignPort"><Address>0x2004</Address><Length>4</Length><pPort>Other</pPort></IntReg>
  <MaskedIntReg Name="LowByte"><Address>0x3000</Address><Length>4</Length><pPort>Device</pPort><LSB>31</LSB><MSB>24</MSB><Endianess>BigEndian</Endianess></MaskedIntReg>
  <MaskedIntReg Name="HighByte"><Address>0x3000</Address><Length>4</Length><pPort>Device</pPort><LSB>7</LSB><MSB>0</MSB><Endianess>BigEndian</Endianess></MaskedIntReg>
  <MaskedIntReg Name="SignedLow"><Address>0x3000</Address><Length>4</Length><pPort>Device</pPort><LSB>31</LSB><MSB>16</MSB><Sign>Signed</Sign><Endianess>BigEndian</Endianess></MaskedIntReg>
  <MaskedIntReg Name="SignedHigh"><Address>0x3000</Address><Length>4</Length><pPort>Device</pPort><LSB>7</LSB><MSB>0</MSB><Sign>Signed</Sign><Endianess>BigEndian</Endianess></MaskedIntReg>
  <MaskedIntReg Name="SignedBit"><Address>0x3000</Address><Length>4</Length><pPort>Device</pPort><Bit>4</Bit><Sign>Signed</Sign><Endianess>BigEndian</Endianess></MaskedIntReg>
  <MaskedIntReg Name="Bit3"><Address>0x3000</Address><Length>4</Length><pPort>Device</pPort><Bit>3</Bit><Endianess>BigEndian</Endianess></MaskedIntReg>
  <Integer Name="Two"><Value>2</Value></Integer>
  <Integer Name="Seven"><Value>7</Value></Integer>
  <Boolean Name="Plain"><pValue>Two</pValue></Boolean>
  <Boolean Name="OnOff2"><pValue>Two</pValue><OnValue>5</OnValue><OffValue>2</OffValue></Boolean>
  <Boolean Name="OnOff7"><pValue>Seven</pValue><OnValue>5</OnValue><OffValue>2</OffValue></Boolean>
  <FloatReg Name="Gain"><Address>0x4000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
  <StringReg Name="Serial"><Address>0x5000</Address><Length>8</Length><pPort>Device</pPort></StringReg>
  <StructReg Comment="s"><Address>0x6000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess>
    <StructEntry Name="Field"><LSB>23</LSB><MSB>16</MSB></StructEntry>
    <StructEntry Name="SignedField"><LSB>31</LSB><MSB>16</MSB><Sign>Signed</Sign></StructEntry></StructReg>
  <StructReg Comment="w"><Address>0x6100</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess>
    <StructEntry Name="WoLow"><LSB>31</LSB><MSB>24</MSB></StructEntry>
    <StructEntry Name="WoHigh"><LSB>7</LSB><MSB>0</MSB></StructEntry></StructReg>
  <IntReg Name="Widest"><Address>0x7002</Address><Length>65535</Length><pPort>Device</pPort></IntReg>
  <IntReg Name="WideEnough"><Address>0x8000</Address><Length>65532</Length><pPort>Device</pPort></IntReg>
  <Converter Name="GainDb"><FormulaTo>FROM / 2</FormulaTo><FormulaFrom>TO * 2</FormulaFrom><pValue>Gain</pValue></Converter>
  <IntSwissKnife Name="Loop"><pVariable Name="X">Loop</pVariable><Formula>X + 1</Formula></IntSwissKnife>
  <Integer Name="Const"><Value>1</Value></Integer>
  <Port Name="Device"/><Port Name="Other"/>
</RegisterDescription>)";

// GoogleTest builds a new fixture for each test, so the request lists start empty and the clock
// starts at 100 every time. No camera is attached: the tests play its part by filling the request
// records themselves.
class GenicamValueTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests use device without
    // checking it again.
    void SetUp() override {
        const std::string xml = kModel;
        // The last argument says whether the bytes are a zip archive; here they are plain text.
        // The local string dies when SetUp returns, so the model has to live on its own copy of
        // the text.
        device = create_genicam_device(nullptr, reinterpret_cast<const u8*>(xml.data()), static_cast<i32>(xml.size()),
                                       false);
        ASSERT_NE(device, nullptr);
    }
    // Tests that move the clock call this again after changing now, so that the value access works
    // with the new time. The lists belong to the device, so requests made through one access are
    // seen through the next.
    GenicamAccess access() { return {device->node_map, device->read_requests, &device->write_requests, now}; }
    // The lookup answers -1 for an unknown name, so a name misspelled in a test reaches the value
    // functions as -1 and not as an error here.
    i64 node(const char* name) { return device->node_map.find(name); }
    // The camera's answer to every read request covering address.
    void deliver(u64 address, const Bytes& bytes) {
        // A request must already exist to be filled, so tests read a register once before
        // delivering its bytes. When no request covers the range nothing happens and nothing is
        // reported.
        for (GenicamReadRequest& r : device->read_requests) {
            // The whole span has to lie inside the request: four bytes at 0x1006 do not fit a
            // request of 8 bytes at 0x1000, as they would end at 0x100A.
            if (r.address <= address && address + bytes.size() <= r.address + r.length) {
                // Sizing the data to the full request first gives the copy room at its offset. It
                // also clears what an earlier delivery left, so two deliveries into one request do
                // not add up.
                r.data.assign(r.length, 0);
                std::copy(bytes.begin(), bytes.end(), r.data.begin() + (address - r.address));
                // An answer is recorded by bringing delivered up to requested; a requested value
                // greater than delivered marks a read still waiting for its answer.
                r.delivered = r.requested;
                r.time = now;
            }
        }
    }
    // Meant for values whose bytes have already been delivered. It uses EXPECT because a fatal
    // assertion cannot be used in a function that returns a value, so after a failure the caller
    // still compares whatever value came back.
    i64 read_int(const char* name) {
        GenicamAccess a = access();
        GenicamValue<i64> v = resolve_nl_int_val(a, node(name));
        EXPECT_FALSE(v.failed) << name;
        return v.value;
    }

    std::unique_ptr<GenicamDevice> device;
    // Seconds, moved by hand, which makes the resend timing exact and independent of how fast the
    // test runs.
    r64 now = 100.0;
};

TEST_F(GenicamValueTest, AFirstReadRequestsTheAlignedRangeAndALaterOneDecodes) {
    GenicamAccess a = access();
    // With nothing in the cache the read fails at once and leaves a request behind instead of
    // waiting.
    EXPECT_TRUE(resolve_nl_int_val(a, node("Odd")).failed);
    ASSERT_EQ(device->read_requests.size(), 1u);
    // Odd covers 0x1002 to 0x1005. Rounded outwards to whole words this is 0x1000 up to 0x1008,
    // hence 8 bytes for a register of 4.
    EXPECT_EQ(device->read_requests[0].address, 0x1000u);
    EXPECT_EQ(device->read_requests[0].length, 8u);
    // The register's own bytes are 00 00 01 2C, two bytes in, which is 300. The neighbours are
    // non-zero so that a wrong offset gives a different number.
    deliver(0x1000, {0xAA, 0xBB, 0x00, 0x00, 0x01, 0x2C, 0xCC, 0xDD});
    EXPECT_EQ(read_int("Odd"), 300);
}

TEST_F(GenicamValueTest, RegisterDecodingAndBitFields) {
    GenicamAccess a = access();
    // One register per address is enough to create the requests; the other nodes at 0x2000 and
    // 0x3000 are then served from the same cached bytes.
    for (const char* n : {"Big", "SignedReg", "LowByte"}) {
        resolve_nl_int_val(a, node(n));
    }
    deliver(0x2000, {0x00, 0x00, 0x01, 0x2C});
    // This must not land in the request that holds Big, because deliver clears the rest of a
    // request. Big still reading 300 below shows that the two neighbouring registers have separate
    // requests.
    deliver(0x2004, {0xFF, 0xFF, 0xFF, 0xFE});
    deliver(0x3000, {0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(read_int("Big"), 300);
    // The same bytes 00 00 01 2C taken lowest byte first; a register without an Endianess element
    // is read as little-endian.
    EXPECT_EQ(read_int("Little"), 0x2C010000);
    EXPECT_EQ(read_int("SignedReg"), -2) << "a signed register's negative value is sign-extended";
    // LSB 31 and MSB 24 select the last byte, and LSB 7 with MSB 0 the first one, since the pairs
    // count from the top in a big-endian register.
    EXPECT_EQ(read_int("LowByte"), 0x78);
    EXPECT_EQ(read_int("HighByte"), 0x12);
    // The word is 0x12345678 and its low byte 0x78 has the bit of weight 8 set. A single Bit
    // counts from the least significant end, unlike the LSB and MSB pairs.
    EXPECT_EQ(read_int("Bit3"), 1);
    // Without OnValue and OffValue a non-zero number is true. With them, 2 equals the OffValue and
    // is false, while 7 matches neither 5 nor 2 and still reads as true.
    EXPECT_EQ(read_int("Plain"), 1);
    EXPECT_EQ(read_int("OnOff2"), 0);
    EXPECT_EQ(read_int("OnOff7"), 1);
    // The bytes at 0x2004 were delivered for SignedReg, so the failure comes from the port and not
    // from missing data.
    EXPECT_TRUE(resolve_nl_int_val(a, node("ForeignPort")).failed) << "only the port Device is served";
}

// Signed bit fields read as the camera's own tools read them: the field's top
// bit is its sign.
TEST_F(GenicamValueTest, SignedBitFieldsAreSignExtended) {
    struct Case {
        const char* node;
        Bytes bytes; // at 0x3000 or 0x6000
        i64 value;
    };
    // The rows pair a set sign bit with a clear one: 0xFFFE in 16 bits is -2 while 0x7FFE stays
    // positive, and 0x80 in 8 bits is -128 while 0x7F is 127. A signed field one bit wide can only
    // be 0 or -1. Field and LowByte carry no Sign, so 0xFE stays 254.
    const Case cases[] = {
        {"SignedLow", {0x12, 0x34, 0xFF, 0xFE}, -2},    {"SignedLow", {0x12, 0x34, 0x7F, 0xFE}, 0x7FFE},
        {"SignedHigh", {0x80, 0x34, 0x56, 0x78}, -128}, {"SignedHigh", {0x7F, 0x34, 0x56, 0x78}, 127},
        {"SignedBit", {0x00, 0x00, 0x00, 0x10}, -1},    {"SignedField", {0x00, 0x00, 0xFF, 0xFE}, -2},
        {"SignedField", {0x00, 0x00, 0x00, 0x05}, 5},   {"Field", {0x00, 0x00, 0xFE, 0x00}, 0xFE},
        {"LowByte", {0x00, 0x00, 0x00, 0xFE}, 0xFE},
    };
    for (const Case& c : cases) {
        GenicamAccess a = access();
        // The result is ignored on purpose: this read just makes sure that a request exists for
        // the bytes delivered next.
        resolve_nl_int_val(a, node(c.node));
        // Both addresses are offered because a row does not say which register its node lives in.
        // The delivery that the node does not need changes nothing it reads.
        deliver(0x3000, c.bytes);
        deliver(0x6000, c.bytes);
        EXPECT_EQ(read_int(c.node), c.value) << c.node;
    }
}

TEST_F(GenicamValueTest, FloatsStringsAndConverters) {
    GenicamAccess a = access();
    // GainDb needs no request of its own, as its value comes from the register of Gain.
    resolve_nl_float_val(a, node("Gain"));
    resolve_nl_string_val(a, node("Serial"));
    deliver(0x4000, {0x3F, 0xC0, 0x00, 0x00});
    deliver(0x5000, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    // 0x3FC00000 is 1.5 as a single: exponent zero and a fraction of one half.
    EXPECT_DOUBLE_EQ(resolve_nl_float_val(a, node("Gain")).value, 1.5);
    // Eight bytes give seven characters: the last byte of the register is not taken as text, even
    // though it holds a letter here.
    EXPECT_EQ(resolve_nl_string_val(a, node("Serial")).value, "ABCDEFG");
    // Reading goes through FormulaFrom with the register's value as TO, so 1.5 * 2 is 3.0. Writing
    // goes through FormulaTo with the new value as FROM, so 5.0 / 2 puts 2.5 into Gain.
    EXPECT_DOUBLE_EQ(resolve_nl_float_val(a, node("GainDb")).value, 3.0) << "the float read after the integer one";
    ASSERT_TRUE(write_nl_float_val(a, 5.0, node("GainDb")));
    ASSERT_EQ(device->write_requests.size(), 1u);
    // The parentheses around the byte list keep the macro from splitting it at its commas.
    EXPECT_EQ(device->write_requests[0].data, (Bytes{0x40, 0x20, 0x00, 0x00})) << "2.5 as a big-endian single";
    // Loop names itself as its variable, so the read has to detect the cycle and fail instead of
    // recursing without end.
    EXPECT_TRUE(resolve_nl_int_val(a, node("Loop")).failed) << "a node whose value is itself";
    EXPECT_FALSE(write_nl_int_val(a, 3, node("Const"))) << "a constant is not writable";
    // Little has no AccessMode element and is therefore taken as read-only.
    EXPECT_FALSE(write_nl_int_val(a, 3, node("Little"))) << "a read-only register";
}

TEST_F(GenicamValueTest, WritesAreSentAgainOnlyWhenChangedForcedOrStale) {
    GenicamAccess a = access();
    ASSERT_TRUE(write_nl_int_val(a, 300, node("Big")));
    ASSERT_EQ(device->write_requests.size(), 1u);
    // The reference is used until the next write and not after it; the later checks index the list
    // again.
    GenicamWriteRequest& w = device->write_requests[0];
    EXPECT_EQ(w.data, (Bytes{0x00, 0x00, 0x01, 0x2C}));
    EXPECT_EQ(w.stamp, 1u);
    // The test plays the sender: bringing acked_stamp level with stamp marks the write as
    // confirmed, and ack_time starts the 0.5 s during which an equal value is not sent again.
    w.acked_stamp = 1;
    w.ack_time = now;
    now += 0.2;
    GenicamAccess soon = access();
    ASSERT_TRUE(write_nl_int_val(soon, 300, node("Big")));
    EXPECT_EQ(device->write_requests[0].stamp, 1u) << "the same value within 0.5 s of its acknowledge";
    // The clock is now 1.2 s past the acknowledge, so writing an unchanged 300 raises the stamp.
    now += 1.0;
    GenicamAccess later = access();
    ASSERT_TRUE(write_nl_int_val(later, 300, node("Big")));
    EXPECT_EQ(device->write_requests[0].stamp, 2u) << "sent again once its acknowledge is old";
    // No time has passed and stamp 2 has not been acknowledged; the changed value alone is enough
    // for a new stamp.
    ASSERT_TRUE(write_nl_int_val(later, 301, node("Big")));
    EXPECT_EQ(device->write_requests[0].stamp, 3u);
    EXPECT_EQ(device->write_requests[0].data, (Bytes{0x00, 0x00, 0x01, 0x2D}));
}

TEST_F(GenicamValueTest, AStructEntryWriteKeepsTheRegistersOtherFields) {
    GenicamAccess a = access();
    // The refused write still asks for the register's current bytes. Without that request the
    // delivery on the next line would have nothing to fill.
    EXPECT_FALSE(write_nl_int_val(a, 0xAB, node("Field"))) << "the register was never read: nothing is guessed";
    deliver(0x6000, {0x11, 0x22, 0x33, 0x44});
    ASSERT_TRUE(write_nl_int_val(a, 0xAB, node("Field")));
    ASSERT_EQ(device->write_requests.size(), 1u);
    // Field covers bits 16 to 23 from the top, the third byte, so 0x33 becomes 0xAB and the other
    // three bytes are written back as they were read.
    EXPECT_EQ(device->write_requests[0].data, (Bytes{0x11, 0x22, 0xAB, 0x44}));
    ASSERT_TRUE(write_nl_int_val(a, 0xCD, node("Field")));
    EXPECT_EQ(device->write_requests[0].data, (Bytes{0x11, 0x22, 0xCD, 0x44})) << "merged with the pending write";
}

TEST(GenicamDeviceFeatures, TemperatureAndReset) {
    const std::string xml = R"(<RegisterDescription>
      <Float Name="DeviceTemperature"><pValue>TempReg</pValue></Float>
      <FloatReg Name="TempReg"><Address>0x10</Address><Length>4</Length><pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
      <Command Name="DeviceReset"><pValue>ResetReg</pValue><CommandValue>1</CommandValue></Command>
      <IntReg Name="ResetReg"><Address>0x20</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
      <Port Name="Device"/>
    </RegisterDescription>)";
    auto device = create_genicam_device(nullptr, reinterpret_cast<const u8*>(xml.data()), static_cast<i32>(xml.size()),
                                        false);
    ASSERT_NE(device, nullptr);
    // The first call finds nothing cached and answers -1, but it leaves the request that the next
    // line fills.
    EXPECT_EQ(get_device_temperature(*device, 1.0), -1.0f) << "no reading yet";
    // 0x42280000 is 42.0 as a single: 1.3125 times 32. The data is set without touching delivered,
    // so the request still counts as unanswered while its bytes can already be read.
    device->read_requests[0].data = {0x42, 0x28, 0x00, 0x00};
    EXPECT_EQ(get_device_temperature(*device, 1.0), 42.0f);
    EXPECT_GT(device->read_requests[0].requested, device->read_requests[0].delivered) << "fetched afresh";
    resetDevice(*device, 1.0);
    // Both calls write the same 1 to the same register, so the second stamp cannot come from a
    // changed value. The list keeps one entry per register here, with its stamp raised.
    resetDevice(*device, 1.1);
    ASSERT_EQ(device->write_requests.size(), 1u);
    EXPECT_EQ(device->write_requests[0].data, (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(device->write_requests[0].stamp, 2u) << "forced: written again";

    // A description without nodes still loads, so both functions have to cope with their node
    // being absent: the temperature is -1 and the reset writes nothing.
    const std::string none = "<RegisterDescription/>";
    auto bare = create_genicam_device(nullptr, reinterpret_cast<const u8*>(none.data()), static_cast<i32>(none.size()),
                                      false);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(get_device_temperature(*bare, 1.0), -1.0f);
    resetDevice(*bare, 1.0);
    EXPECT_TRUE(bare->write_requests.empty());
}

// A write-only StructReg is never read: writing one entry keeps what was
// written to the others (zero at first) instead of waiting forever for a read.
TEST_F(GenicamValueTest, AWriteOnlyStructRegsEntriesAreWritten) {
    GenicamAccess a = access();
    // The same kind of write to Field fails until its register has been read. Here the missing
    // bytes start as zero, because the register can be written but not read.
    ASSERT_TRUE(write_nl_int_val(a, 0xAB, node("WoLow")));
    ASSERT_EQ(device->write_requests.size(), 1u);
    EXPECT_EQ(device->write_requests[0].address, 0x6100u);
    EXPECT_EQ(device->write_requests[0].data, (Bytes{0x00, 0x00, 0x00, 0xAB}));
    ASSERT_TRUE(write_nl_int_val(a, 0x12, node("WoHigh")));
    // The 0xAB in the last byte can only come from the earlier write, since no read was ever
    // requested.
    EXPECT_EQ(device->write_requests.back().data, (Bytes{0x12, 0x00, 0x00, 0xAB})) << "the other entry kept";
    EXPECT_TRUE(device->read_requests.empty()) << "nothing asked of a write-only register";
}

// A read is widened to whole words; one whose widened length no longer fits
// a 16-bit memory read is refused rather than cut short and asked forever.
TEST_F(GenicamValueTest, ReadsWidenedPastSixteenBitsAreRefused) {
    GenicamAccess a = access();
    // Widest runs from 0x7002 to just before 0x17001. Rounded outwards it would be 0x7000 to
    // 0x17004, or 65540 bytes, which is more than 65535. No request may be left behind.
    EXPECT_TRUE(resolve_nl_int_val(a, node("Widest")).failed);
    EXPECT_TRUE(device->read_requests.empty());
    // Its address and length are already multiples of four, so nothing is widened and 65532 fits.
    // The value is not checked because no bytes have arrived.
    resolve_nl_int_val(a, node("WideEnough"));
    ASSERT_EQ(device->read_requests.size(), 1u);
    EXPECT_EQ(device->read_requests[0].length, 65532u);
}

} // namespace
} // namespace Kavo

namespace Kavo {
namespace {

// A camera file whose formulas each name the next one `fanOut` times, `depth`
// deep, ending in a constant: read naively, the last node is evaluated
// fanOut^depth times. Its top node is the Integer "Width".
std::string fan_out_file(int depth, int fanOut) {
    std::string xml = "<RegisterDescription>\n"
                      "  <Integer Name=\"Width\"><pValue>F0</pValue></Integer>\n";
    // Each level adds up its variables and divides by their count, so the constant passes through
    // unchanged: with three variables (640 + 640 + 640) / 3 is 640 again. A wrong value at any
    // depth therefore shows at the top.
    for (int level = 0; level < depth; ++level) {
        xml += "  <IntSwissKnife Name=\"F" + std::to_string(level) + "\">";
        std::string formula;
        for (int v = 0; v < fanOut; ++v) {
            xml += "<pVariable Name=\"V" + std::to_string(v) + "\">F" + std::to_string(level + 1) + "</pVariable>";
            formula += (v == 0 ? "" : " + ") + std::string("V") + std::to_string(v);
        }
        xml += "<Formula>(" + formula + ") / " + std::to_string(fanOut) + "</Formula></IntSwissKnife>\n";
    }
    // The innermost name is a constant, so no register read is needed and a single pass gives the
    // value.
    xml += "  <Integer Name=\"F" + std::to_string(depth) + "\"><Value>640</Value></Integer>\n"
           "  <Port Name=\"Device\"/>\n</RegisterDescription>";
    return xml;
}

std::unique_ptr<GenicamDevice> load_file(const std::string& xml) {
    return create_genicam_device(nullptr, reinterpret_cast<const u8*>(xml.data()), static_cast<i32>(xml.size()),
                                 false);
}

// Each read evaluates each node once, however often the formulas name it:
// a fan-out file of depth 28 reads in 30 evaluations, not 3^28.
TEST(GenicamReadBudget, AFormulaNamingANodeAgainAndAgainEvaluatesItOnce) {
    for (const int depth : {1, 12, 28}) {
        std::unique_ptr<GenicamDevice> device = load_file(fan_out_file(depth, 3));
        ASSERT_NE(device, nullptr) << depth;
        GenicamAccess a{device->node_map, device->read_requests, &device->write_requests, 0.0};
        const GenicamValue<i64> width = resolve_nl_int_val(a, device->node_map.find("Width"));
        ASSERT_FALSE(width.failed) << depth;
        EXPECT_EQ(width.value, 640) << depth;
        // The count is Width, the formulas F0 to F(depth - 1) and the constant: 3, 14 and 30 for
        // the three depths.
        EXPECT_EQ(a.evaluations, static_cast<u64>(depth + 2)) << depth;
        // Floats go the same way.
        GenicamAccess f{device->node_map, device->read_requests, &device->write_requests, 0.0};
        // This read gets an access of its own, so its count does not include the integer read.
        const GenicamValue<r64> asFloat = resolve_nl_float_val(f, device->node_map.find("Width"));
        ASSERT_FALSE(asFloat.failed) << depth;
        EXPECT_EQ(asFloat.value, 640.0) << depth;
        // The bound is looser than for integers but still grows with the depth and not with its
        // power: at most 60 at depth 28.
        EXPECT_LE(f.evaluations, static_cast<u64>(2 * (depth + 2))) << depth;
    }
}

// A read that would evaluate more nodes than a read may (a formula of
// distinct variables, no repetition to save) fails, having evaluated no
// more than its budget; a smaller one reads.
TEST(GenicamReadBudget, AReadOfMoreNodesThanItsBudgetIsRefused) {
    // Builds one formula over the given number of variables, each naming its own constant, so that
    // no result can be reused. The constants hold 1, 2, 3 and so on.
    auto wide = [](u64 variables) {
        std::string xml = "<RegisterDescription>\n  <IntSwissKnife Name=\"Wide\">";
        for (u64 v = 0; v < variables; ++v) {
            xml += "<pVariable Name=\"V" + std::to_string(v) + "\">C" + std::to_string(v) + "</pVariable>";
        }
        // The formula uses V0 alone, yet the other variables count against the budget as well.
        xml += "<Formula>V0</Formula></IntSwissKnife>\n";
        for (u64 v = 0; v < variables; ++v) {
            xml += "  <Integer Name=\"C" + std::to_string(v) + "\"><Value>" + std::to_string(v + 1) +
                   "</Value></Integer>\n";
        }
        return xml + "  <Port Name=\"Device\"/>\n</RegisterDescription>";
    };
    struct Case {
        u64 variables;
        bool read;
    };
    // Wide itself takes one evaluation, so one variable fewer than the budget just fits, and as
    // many variables as the budget is one too many.
    for (const Case c : {Case{kGenicamMaxNodesPerRead - 1, true}, Case{kGenicamMaxNodesPerRead, false}}) {
        std::unique_ptr<GenicamDevice> device = load_file(wide(c.variables));
        ASSERT_NE(device, nullptr) << c.variables;
        GenicamAccess a{device->node_map, device->read_requests, &device->write_requests, 0.0};
        const GenicamValue<i64> v = resolve_nl_int_val(a, device->node_map.find("Wide"));
        EXPECT_EQ(!v.failed, c.read) << c.variables;
        // The one above the budget leaves room for the evaluation at which the limit is noticed.
        EXPECT_LE(a.evaluations, kGenicamMaxNodesPerRead + 1) << c.variables;
        if (c.read) {
            EXPECT_EQ(v.value, 1);
        }
    }
}

} // namespace
} // namespace Kavo
