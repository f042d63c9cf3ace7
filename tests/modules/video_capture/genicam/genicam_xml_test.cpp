// Loading GenICam descriptions: a camera file of every node kind read into
// the node map with references resolved and the acquisition commands found;
// rule breaches rejecting the document; plain and zipped files, hostile zips.
#include "modules/video_capture/genicam/genicam_xml_parser.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "modules/video_capture/genicam/genicam_zip.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

using Bytes = std::vector<u8>;

// Most tests below share this description and rely on its details: positions in the node lists,
// the name Dup used by two kinds, Later defined after its use, and a Category hidden inside an
// unknown element. The Latin-1 test also searches for the XML declaration and the Vendor element
// letter by letter, so rewording either of them breaks that test.
const char* const kCamera = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Test" VendorName="Us">
  <Group Comment="outer"><Group Comment="inner">
    <Category Name="Root"><pFeature>Width</pFeature><pFeature>GainConv</pFeature></Category>
  </Group></Group>
  <Unknown><Category Name="Hidden"/></Unknown>
  <Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min><pMax>WidthMax</pMax><Inc>0x10</Inc></Integer>
  <Integer Name="WidthMax"><Value>4096</Value></Integer>
  <Integer Name="Indexed"><pIndex>Sel</pIndex><ValueDefault>5</ValueDefault><ValueIndexed Index="1">7</ValueIndexed></Integer>
  <Integer Name="Base"><Value>0x100</Value></Integer>
  <Integer Name="Dup"><Value>1</Value></Integer>
  <IntReg Name="Dup"><Address>0x10</Address><Length>4</Length><pPort>Device</pPort></IntReg>
  <IntReg Name="WidthReg"><Address>1000</Address><Length>4</Length><pPort>Device</pPort><Sign>Signed</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="StopReg"><Address>0x20</Address><pAddress>Base</pAddress><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>
  <MaskedIntReg Name="StartReg"><Address>0x40</Address><Length>4</Length><pPort>Device</pPort><Bit>3</Bit></MaskedIntReg>
  <MaskedIntReg Name="Range"><Address>0x44</Address><Length>4</Length><pPort>Device</pPort><LSB>8</LSB><MSB>15</MSB></MaskedIntReg>
  <Command Name="AcquisitionStart"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
  <Command Name="AcquisitionStop"><pValue>StopReg</pValue><CommandValue>1</CommandValue></Command>
  <Boolean Name="Flag"><Value>Yes</Value><OnValue>1</OnValue></Boolean>
  <Enumeration Name="Mode"><EnumEntry Name="A"><pIsAvailable>Flag</pIsAvailable><Value>0</Value></EnumEntry>
    <EnumEntry Name="B"><Value>1</Value></EnumEntry><Value>0</Value></Enumeration>
  <Float Name="Exposure"><pIndex>Sel</pIndex><ValueDefault>0x3F800000</ValueDefault></Float>
  <String Name="Vendor"><Value>Us</Value></String>
  <StringReg Name="Serial"><Address>0x48</Address><pLength>WidthMax</pLength><pPort>Device</pPort></StringReg>
  <Converter Name="GainConv"><pVariable Name="A">Width</pVariable><pVariable Name="B">Later</pVariable>
    <Constant Name="K">2.5</Constant><FormulaTo>FROM * K</FormulaTo><FormulaFrom>TO / K + A - B</FormulaFrom>
    <pValue>Width</pValue></Converter>
  <IntSwissKnife Name="Knife"><pVariable Name="W">Width</pVariable><Expression Name="E2">W * 2</Expression>
    <Formula>E2 + 1</Formula></IntSwissKnife>
  <Port Name="Device"><SwapEndianess>no</SwapEndianess></Port>
  <StructReg Comment="bits"><Address>0x50</Address><Length>4</Length><pPort>Device</pPort>
    <StructEntry Name="S0"><Bit>0</Bit></StructEntry><StructEntry Name="S1"><LSB>1</LSB><MSB>4</MSB></StructEntry></StructReg>
  <Integer Name="Later"><Value>3</Value></Integer>
</RegisterDescription>)";

// Loads plain, unzipped text and hands over the exact length. A null result means that the
// description was refused.
std::unique_ptr<GenicamDevice> load(const std::string& xml) {
    return create_genicam_device(nullptr, reinterpret_cast<const u8*>(xml.data()), static_cast<i32>(xml.size()),
                                 false);
}

// The failed EXPECT does not stop the function. An unknown name gives -1, which becomes a huge
// index after the cast, so at() throws instead of reading outside the index.
const GenicamNodeIndexEntry& entry(const GenicamNodeMap& m, const std::string& name) {
    const i64 i = m.find(name);
    EXPECT_GE(i, 0) << name;
    return m.index.at(static_cast<std::size_t>(i));
}

TEST(GenicamXml, ACameraFileLoadsWithEveryReferenceResolved) {
    const auto device = load(kCamera);
    ASSERT_NE(device, nullptr);
    const GenicamNodeMap& m = device->node_map;
    // Root sits two groups deep and must be found, while the Category inside the unknown element
    // must not be, which leaves one.
    EXPECT_EQ(m.categories.size(), 1u) << "groups read in place, unknown elements skipped whole";
    EXPECT_EQ(m.categories[0].features[1].index, m.find("GainConv"));

    const auto* width = entry(m, "Width").as<GenicamInteger>();
    EXPECT_EQ(width->value.source, GenicamValueSource::Node);
    EXPECT_EQ(m.index[width->value.node.index].kind, GenicamNodeKind::IntReg);
    EXPECT_EQ(*width->inc, 16);
    // Sel names no node in this document and the document still loads, so pIndex is not held to
    // the rule that a reference must resolve. The value for Index 1 is not taken either.
    EXPECT_EQ(entry(m, "Indexed").as<GenicamInteger>()->value.constant, 5) << "the indexed form takes its default";
    // 0x3F800000 is 1.0 as a single, so a hexadecimal default of a Float is read as its bits and
    // not as a whole number.
    EXPECT_EQ(entry(m, "Exposure").as<GenicamFloat>()->value.constant, 1.0) << "a float's bit pattern";
    // Both an Integer and an IntReg are called Dup; the clash is not an error, and the Integer
    // wins.
    EXPECT_EQ(entry(m, "Dup").kind, GenicamNodeKind::Integer) << "duplicates: the first in kind order";

    const auto* reg = entry(m, "WidthReg").as<GenicamIntReg>();
    EXPECT_EQ(*reg->reg.address, 1000) << "a decimal Address of a node is read as written";
    // WidthReg has no AccessMode, and the default is read-only.
    EXPECT_EQ(reg->reg.access_mode, GenicamAccessMode::RO);
    EXPECT_EQ(reg->sign, GenicamSign::Signed);
    EXPECT_EQ(reg->endianness, GenicamEndianness::BigEndian);
    // Mode 1 marks a field given by LSB and MSB instead of a single Bit.
    EXPECT_EQ(entry(m, "Range").as<GenicamMaskedIntReg>()->bits.mode, 1);
    EXPECT_TRUE(entry(m, "Flag").as<GenicamBoolean>()->value.constant);

    const auto* mode = entry(m, "Mode").as<GenicamEnumeration>();
    ASSERT_EQ(mode->entries.size(), 2u);
    // The name Flag exists in the document, so -1 shows that the reference was left alone and not
    // that it was missing.
    EXPECT_EQ(mode->entries[0].is_available()->index, -1) << "enumeration entries are never resolved";

    const auto* conv = entry(m, "GainConv").as<GenicamConverter>();
    // The two declared variables come first, then TO and FROM are appended. Callers have to pass
    // their values in this order.
    ASSERT_EQ(conv->variables.size(), 4u);
    EXPECT_EQ(conv->variables[2].name, "TO");
    EXPECT_EQ(conv->variables[3].name, "FROM");
    EXPECT_EQ(conv->variables[1].index, m.find("Later")) << "a forward reference resolves";
    EXPECT_EQ(conv->variables[3].index, -1);
    // The values stand for A, B, TO and FROM. The constant K has no slot because it is already
    // part of the compiled operations, so the result is 10 / 2.5 + 100 - 3, or 101.
    const r64 values[] = {100.0, 3.0, 10.0, 10.0};
    EXPECT_DOUBLE_EQ(*evaluate_op_list_r64(conv->formula_from_ops, values, 4), 10.0 / 2.5 + 100.0 - 3.0);

    const auto* knife = entry(m, "Knife").as<GenicamSwissKnife>();
    // The named expression E2 is compiled into the formula, so W is the one value to pass: 21 * 2
    // + 1 is 43.
    const i64 w[] = {21};
    EXPECT_EQ(*evaluate_op_list_i64(knife->formula_ops, w, 1), 43);

    EXPECT_EQ(entry(m, "S0").kind, GenicamNodeKind::StructEntry);
    // Each struct entry points back to the register record that owns it, because address, length
    // and port are stored there and not in the entry.
    EXPECT_EQ(entry(m, "S0").as<GenicamStructEntry>()->struct_reg, &m.struct_regs[0]);
    EXPECT_EQ(entry(m, "S1").as<GenicamStructEntry>()->struct_reg, &m.struct_regs[0]);
    EXPECT_EQ(m.find("Hidden"), -1);

    EXPECT_TRUE(device->acquisition_start.found);
    EXPECT_EQ(device->acquisition_start.address, 0x40u);
    // The command value is already shifted into place for the register: 1 at bit 3 is 8, ready to
    // be written as it stands.
    EXPECT_EQ(device->acquisition_start.value, 8u) << "CommandValue 1 at Bit 3";
    // A fixed address and an address node add up instead of one replacing the other.
    EXPECT_EQ(device->acquisition_stop.address, 0x120u) << "0x20 plus the base Integer's 0x100";
    EXPECT_EQ(device->acquisition_stop.value, 1u);
}

TEST(GenicamXml, RuleBreachesRejectTheDocument) {
    // Several fragments name themselves as port or variable so that the reference resolves and the
    // refusal comes from another rule. The long Value has 17 hexadecimal digits and does not fit
    // 64 bits, and the long Length is 2 to the power of 32, one more than 32 bits hold. A new row
    // should be well-formed XML, or it would test the parser instead of a rule.
    const char* const breaches[] = {
        R"(<Integer Name="I"><Value>1</Value><pValue>X</pValue></Integer>)",
        R"(<Integer Name="I"/>)",
        R"(<Integer><Value>1</Value></Integer>)",
        R"(<Integer Name="I"><pValue>Nowhere</pValue></Integer>)",
        R"(<Integer Name="I"><Value>0x12345678123456789</Value></Integer>)",
        R"(<Integer Name="I"><Value>1</Value><Visibility>Everyone</Visibility></Integer>)",
        R"(<Boolean Name="B"><Value>maybe</Value></Boolean>)",
        R"(<IntReg Name="R"><Address>0</Address><Length>4</Length></IntReg>)",
        R"(<IntReg Name="R"><Length>4</Length><pPort>R</pPort></IntReg>)",
        R"(<IntReg Name="R"><Address>0</Address><pPort>R</pPort></IntReg>)",
        R"(<IntReg Name="R"><Address>0</Address><Length>0x100000000</Length><pPort>R</pPort></IntReg>)",
        R"(<IntReg Name="R"><Address>0</Address><Length>4</Length><pPort>R</pPort><Sign>Both</Sign></IntReg>)",
        R"(<MaskedIntReg Name="M"><Address>0</Address><Length>4</Length><pPort>M</pPort><Bit>3</Bit><LSB>0</LSB></MaskedIntReg>)",
        R"(<MaskedIntReg Name="M"><Address>0</Address><Length>0</Length><pPort>M</pPort><Bit>3</Bit></MaskedIntReg>)",
        R"(<Enumeration Name="E"><Value>0</Value><EnumEntry Name="A"/></Enumeration>)",
        R"(<SwissKnife Name="S"><pVariable Name="V">S</pVariable></SwissKnife>)",
        R"(<IntSwissKnife Name="S"><Formula>(- 5)</Formula></IntSwissKnife>)",
        R"(<Converter Name="C"><FormulaTo>1</FormulaTo><FormulaFrom>1</FormulaFrom></Converter>)",
        R"(<StructReg><Address>0</Address><Length>4</Length><pPort>P</pPort></StructReg><Port Name="P"/>)",
    };
    for (const char* breach : breaches) {
        const std::string xml = std::string("<RegisterDescription>") + breach + "</RegisterDescription>";
        EXPECT_EQ(load(xml), nullptr) << breach;
    }
    // The text is built in two steps: first 100 groups left open, then the same text with them
    // closed. The second is well-formed, so its refusal comes from the nesting depth.
    std::string deep = "<RegisterDescription>";
    for (int i = 0; i < 100; ++i) {
        deep += "<Group>";
    }
    // The closing tag goes into a temporary, so deep itself can still be extended afterwards.
    EXPECT_EQ(load(deep + "</RegisterDescription>"), nullptr) << "unclosed";
    for (int i = 0; i < 100; ++i) {
        deep += "</Group>";
    }
    EXPECT_EQ(load(deep + "</RegisterDescription>"), nullptr) << "groups nested 100 deep";
}

// The acquisition commands are looked up among the node elements of every
// element of the document, groups flattened, the first of a name in document
// order: a description whose commands or registers sit in another top-level
// element than RegisterDescription still finds them, the same way as one
// whose nodes are all inside it.
TEST(GenicamXml, AcquisitionCommandsAreFoundInDocumentOrderWhereverTheyStand) {
    // The two commands write different values to different registers, 2 at 0x30 and 5 at 0x90, so
    // the result tells which of them was taken.
    const std::string reg = R"(<IntReg Name="R"><Address>0x30</Address><Length>4</Length><pPort>P</pPort></IntReg>)"
                            R"(<Port Name="P"/>)";
    const std::string start = R"(<Command Name="AcquisitionStart"><pValue>R</pValue><CommandValue>2</CommandValue></Command>)";
    const std::string other = R"(<Command Name="AcquisitionStart"><pValue>Q</pValue><CommandValue>5</CommandValue></Command>)"
                              R"(<IntReg Name="Q"><Address>0x90</Address><Length>4</Length><pPort>P</pPort></IntReg>)";
    struct Case {
        const char* what;
        std::string xml;
        u32 address;
        u32 value;
    };
    // Two rows put the command outside RegisterDescription while its register is inside, so the
    // search has to cross from one top-level element to another. The last two rows swap the order
    // of the same commands, and the first one in the text wins both times, whichever element it is
    // in.
    const Case cases[] = {
        {"inside, in a group", "<RegisterDescription><Group>" + start + "</Group>" + reg + "</RegisterDescription>",
         0x30, 2},
        {"the command in a second top-level element",
         "<RegisterDescription>" + reg + "</RegisterDescription><Extra>" + start + "</Extra>", 0x30, 2},
        {"the command in a group of a second top-level element",
         "<RegisterDescription>" + reg + "</RegisterDescription><Extra><Group>" + start + "</Group></Extra>", 0x30, 2},
        {"the first of two in document order",
         "<RegisterDescription>" + start + reg + "</RegisterDescription><Extra>" + other + "</Extra>", 0x30, 2},
        {"the first of two, the second inside",
         "<Extra>" + other + "</Extra><RegisterDescription>" + start + reg + "</RegisterDescription>", 0x90, 5},
    };
    for (const Case& c : cases) {
        const auto device = load(c.xml);
        ASSERT_NE(device, nullptr) << c.what;
        // Nodes outside RegisterDescription do not enter the node map, so a lookup in the map
        // alone would miss some of these commands.
        EXPECT_TRUE(device->acquisition_start.found) << c.what;
        EXPECT_EQ(device->acquisition_start.address, c.address) << c.what;
        EXPECT_EQ(device->acquisition_start.value, c.value) << c.what;
        // No row has a stop command; its absence is recorded in the device and does not refuse the
        // description.
        EXPECT_FALSE(device->acquisition_stop.found) << c.what;
    }
}

// A node's texts are read as the XML gives them: escapes replaced, CDATA
// taken, line ends normalised, nothing trimmed, and the first text or CDATA
// of the element when it holds several (or holds elements before its text).
TEST(GenicamXml, ElementTextsAreReadAsTheDocumentGivesThem) {
    // The content is pasted into the document unescaped, so a row holds exactly what a camera file
    // would have between the tags.
    struct Case {
        const char* what;
        const char* content; // between an element's tags, as written
        const char* text;    // the element's text in the model
    };
    // Where text and CDATA both occur, the first piece is the whole result and the pieces are not
    // joined. The row with an inner element shows that its text is skipped, so "tail" is read and
    // not "x".
    const Case cases[] = {
        {"plain", "Us", "Us"},
        {"escapes", "a &amp; b &lt;c&gt; &#65;", "a & b <c> A"},
        {"blanks kept", "  spaced  ", "  spaced  "},
        {"line ends normalised", "one\r\ntwo", "one\ntwo"},
        {"CDATA", "<![CDATA[x<y]]>", "x<y"},
        {"CDATA before text", "<![CDATA[first]]>second", "first"},
        {"text before CDATA", "first<![CDATA[second]]>", "first"},
        {"a comment before the text", "<!-- note -->text", "text"},
        {"an element before the text", "<Inner>x</Inner>tail", "tail"},
    };
    for (const Case& c : cases) {
        // The same content goes into Value and Description, so a typed value and a text common to
        // all nodes are both checked against the same expectation.
        const auto device = load(std::string("<RegisterDescription><String Name=\"S\"><Value>") + c.content +
                                 "</Value><Description>" + c.content + "</Description></String></RegisterDescription>");
        ASSERT_NE(device, nullptr) << c.what;
        const GenicamString& s = device->node_map.strings.at(0);
        EXPECT_EQ(s.value.constant, c.text) << c.what;
        EXPECT_EQ(s.description(), c.text) << c.what;
    }
    // A formula's escaped operator reaches the compiler unescaped.
    const auto knife = load(R"(<RegisterDescription><IntSwissKnife Name="K"><pVariable Name="W">W</pVariable>)"
                            R"(<Formula>(W * 3 + 1) &amp; 0xFF</Formula></IntSwissKnife>)"
                            R"(<Integer Name="W"><Value>1</Value></Integer></RegisterDescription>)");
    ASSERT_NE(knife, nullptr);
    // 100 * 3 + 1 is 301, or 0x12D, and its low byte is 45. A formula cut at the escape would give
    // 301.
    const i64 w[] = {100};
    EXPECT_EQ(*evaluate_op_list_i64(knife->node_map.int_swiss_knives.at(0).formula_ops, w, 1), (301 & 0xFF));
}

// The model's names and texts are views into the text it keeps: they stay
// valid once the caller's bytes are gone, when the map is moved out of its
// device and the device is gone, and when the parse read a converted copy of
// a text in another encoding.
void expect_camera_texts(const GenicamNodeMap& m, const std::string& where) {
    // The positions used here match kCamera. The fatal assertion leaves this helper and not the
    // test that called it.
    const i64 width = m.find("Width");
    ASSERT_GE(width, 0) << where;
    const auto* integer = m.index[static_cast<std::size_t>(width)].as<GenicamInteger>();
    EXPECT_EQ(integer->name, "Width") << where;
    EXPECT_EQ(integer->value.node.name, "WidthReg") << where;
    // Follows the resolved reference and reads the name from the index, so that the text behind
    // the index entries is checked as well as the text in the records.
    EXPECT_EQ(m.index[static_cast<std::size_t>(integer->value.node.index)].name, "WidthReg") << where;
    EXPECT_EQ(integer->max_node->name, "WidthMax") << where;
    EXPECT_EQ(m.categories.at(0).features.at(1).name, "GainConv") << where;
    EXPECT_EQ(m.strings.at(0).value.constant, "Us") << where;
    const GenicamConverter& conv = m.converters.at(0);
    EXPECT_EQ(conv.formula_from, "TO / K + A - B") << where;
    EXPECT_EQ(conv.variables.at(1).node, "Later") << where;
    EXPECT_EQ(conv.constants.at(0).name, "K") << where;
    EXPECT_EQ(m.int_swiss_knives.at(0).expressions.at(0).text, "W * 2") << where;
    EXPECT_EQ(m.struct_regs.at(0).comment, "bits") << where;
    EXPECT_EQ(m.struct_regs.at(0).entries.at(1).name, "S1") << where;
    // Texts from nested records are read too, since entries and their optional references hold
    // views of their own.
    EXPECT_EQ(m.enumerations.at(0).entries.at(0).is_available()->name, "Flag") << where;
}

TEST(GenicamXml, TheModelKeepsTheTextsItWasReadFrom) {
    std::string bytes = kCamera;
    auto device = load(bytes);
    ASSERT_NE(device, nullptr);
    // Overwriting before freeing makes a view into the caller's buffer show up: freed memory often
    // keeps its old content, and the names would then still look right.
    std::fill(bytes.begin(), bytes.end(), 'x');
    bytes = std::string();
    expect_camera_texts(device->node_map, "the caller's bytes overwritten and freed");
    // The saved text must equal the input in full, so the parser may not leave traces of its work
    // in it.
    EXPECT_EQ(device->xml_text, kCamera) << "the saved text is the text as given";

    // The saved text stays behind in the device and is destroyed with it, so the map has to own
    // the characters its views point to.
    GenicamNodeMap moved = std::move(device->node_map);
    device.reset();
    expect_camera_texts(moved, "moved out of its device, the device gone");
    // Assignment into an existing map is a separate path from move construction, and it too has to
    // take the text along without moving the characters.
    GenicamNodeMap movedAgain;
    movedAgain = std::move(moved);
    expect_camera_texts(movedAgain, "move-assigned");

    // A declared Latin-1 text is parsed from a converted copy: its texts read
    // as UTF-8 and stay valid as the others do.
    std::string latin1 = std::string(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)") + kCamera;
    // An XML declaration may stand only at the start of a document, so the old one has to go once
    // the new one is in front. If kCamera's declaration were reworded, find would return npos and
    // erase would throw.
    latin1.erase(latin1.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"),
                 std::strlen("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
    const std::string vendor = "<String Name=\"Vendor\"><Value>Us</Value></String>";
    // The bytes F6 and DF are two letters in Latin-1 and not valid UTF-8. The literal is split
    // before the e because the hexadecimal escape would otherwise take that letter as another
    // digit.
    latin1.replace(latin1.find(vendor), vendor.size(),
                   "<String Name=\"Vendor\"><Value>Us</Value><ToolTip>Gr\xF6\xDF" "e</ToolTip></String>");
    auto converted = load(latin1);
    ASSERT_NE(converted, nullptr);
    latin1 = std::string();
    expect_camera_texts(converted->node_map, "converted from Latin-1");
    // Each of the two Latin-1 bytes becomes two bytes in UTF-8: F6 turns into C3 B6, and DF into
    // C3 9F.
    EXPECT_EQ(converted->node_map.strings.at(0).tool_tip(), "Gr\xC3\xB6\xC3\x9F" "e");
    // Here the views point into the converted copy and not into the text as given, so that copy
    // has to travel with the map as well.
    GenicamNodeMap convertedMoved = std::move(converted->node_map);
    converted.reset();
    expect_camera_texts(convertedMoved, "converted, moved out, its device gone");
}

// Every reference points at the index entry of exactly its name.
void expect_resolved(const GenicamNodeMap& m, const GenicamNodeRef& ref, std::string_view where) {
    // Checked before the cast below, because -1 turned into an unsigned index would look like a
    // very large one.
    ASSERT_GE(ref.index, 0) << where << " -> " << ref.name;
    ASSERT_LT(static_cast<std::size_t>(ref.index), m.index.size()) << where;
    EXPECT_EQ(m.index[static_cast<std::size_t>(ref.index)].name, ref.name) << where;
}

// Names that share a prefix (Gain, GainRaw, GainReg, GainRegister) or differ
// only in their last letters each find their own node, as references, as
// formula variables and as the acquisition command.
TEST(GenicamXml, NamesThatShareAPrefixFindTheirOwnNodes) {
    const auto device = load(R"(<RegisterDescription>
      <Category Name="Root"><pFeature>GainRaw</pFeature><pFeature>Gain</pFeature><pFeature>GainA</pFeature></Category>
      <Integer Name="Gain"><pValue>GainRaw</pValue></Integer>
      <Integer Name="GainRaw"><pValue>GainReg</pValue><pMax>GainRawMax</pMax></Integer>
      <Integer Name="GainRawMax"><Value>7</Value></Integer>
      <Integer Name="GainA"><Value>1</Value></Integer>
      <Integer Name="GainB"><Value>2</Value></Integer>
      <IntReg Name="GainRegister"><Address>0x14</Address><Length>4</Length><pPort>Device2</pPort></IntReg>
      <IntReg Name="GainReg"><Address>0x10</Address><Length>4</Length><pPort>Device</pPort></IntReg>
      <IntSwissKnife Name="Sum"><pVariable Name="GG">GainB</pVariable><pVariable Name="G">GainA</pVariable>
        <Formula>GG * 10 + G</Formula></IntSwissKnife>
      <Command Name="AcquisitionStartNow"><pValue>GainRegister</pValue><CommandValue>9</CommandValue></Command>
      <Command Name="AcquisitionStart"><pValue>GainReg</pValue><CommandValue>1</CommandValue></Command>
      <Port Name="Device2"/><Port Name="Device"/>
    </RegisterDescription>)");
    ASSERT_NE(device, nullptr);
    const GenicamNodeMap& m = device->node_map;
    for (const GenicamNodeRef& f : m.categories.at(0).features) {
        expect_resolved(m, f, "feature");
    }
    for (const GenicamInteger& n : m.integers) {
        // Integers with a constant value hold no reference to check.
        if (n.value.source == GenicamValueSource::Node) {
            expect_resolved(m, n.value.node, n.name);
        }
    }
    expect_resolved(m, *entry(m, "GainRaw").as<GenicamInteger>()->max_node, "GainRaw max");
    for (const GenicamIntReg& r : m.int_regs) {
        expect_resolved(m, r.reg.port, r.name);
    }
    const GenicamSwissKnife& sum = m.int_swiss_knives.at(0);
    ASSERT_EQ(sum.variables.size(), 2u);
    // The variable with the longer name stands first, so the order of the slots is GG, then G.
    EXPECT_EQ(m.index[sum.variables[0].index].name, "GainB");
    EXPECT_EQ(m.index[sum.variables[1].index].name, "GainA");
    // With GG as 2 and G as 1 the result is 21. If GG were read as G the number would be
    // different.
    const i64 values[] = {2, 1};
    EXPECT_EQ(*evaluate_op_list_i64(sum.formula_ops, values, 2), 21) << "GG and G are two variables";
    EXPECT_TRUE(device->acquisition_start.found);
    // The longer command name stands earlier in the text and points to address 0x14 with value 9,
    // so a comparison of the leading letters alone would pick that one.
    EXPECT_EQ(device->acquisition_start.address, 0x10u) << "AcquisitionStart, not AcquisitionStartNow";
    EXPECT_EQ(device->acquisition_start.value, 1u);
}

// A description written the other way round: every node before the nodes it
// names (some of those in a group at the end), each kind of reference.
TEST(GenicamXml, NodesReferencingNamesDefinedLaterResolve) {
    const auto device = load(R"(<RegisterDescription>
      <Category Name="Root"><pFeature>Width</pFeature><pFeature>Knife</pFeature><pFeature>Conv</pFeature></Category>
      <Integer Name="Width"><pIsAvailable>Avail</pIsAvailable><pValue>WidthReg</pValue><pMin>Low</pMin><pMax>High</pMax>
        <pInc>Step</pInc></Integer>
      <Command Name="Go"><pValue>WidthReg</pValue><pCommandValue>Low</pCommandValue></Command>
      <Enumeration Name="Mode"><EnumEntry Name="A"><Value>0</Value></EnumEntry><pValue>WidthReg</pValue></Enumeration>
      <IntSwissKnife Name="Knife"><pVariable Name="W">Width</pVariable><Formula>W + 1</Formula></IntSwissKnife>
      <Converter Name="Conv"><pVariable Name="H">High</pVariable><FormulaTo>FROM</FormulaTo><FormulaFrom>TO + H</FormulaFrom>
        <pValue>Width</pValue></Converter>
      <StructReg Comment="s"><pAddress>Base</pAddress><pLength>Four</pLength><pPort>Device</pPort>
        <StructEntry Name="Bit0"><pIsImplemented>Avail</pIsImplemented><Bit>0</Bit></StructEntry></StructReg>
      <IntReg Name="WidthReg"><pAddress>Base</pAddress><pLength>Four</pLength><pPort>Device</pPort></IntReg>
      <Group Comment="late">
        <Boolean Name="Avail"><Value>true</Value></Boolean>
        <Integer Name="Low"><Value>16</Value></Integer><Integer Name="High"><Value>4096</Value></Integer>
        <Integer Name="Step"><Value>4</Value></Integer><Integer Name="Base"><Value>0x100</Value></Integer>
        <Integer Name="Four"><Value>4</Value></Integer>
        <Port Name="Device"/>
      </Group>
    </RegisterDescription>)");
    ASSERT_NE(device, nullptr);
    const GenicamNodeMap& m = device->node_map;
    // The categories come first in the text, so these names were read before any of the nodes they
    // point to existed.
    for (const GenicamNodeRef& f : m.categories.at(0).features) {
        expect_resolved(m, f, "feature");
    }
    const auto* width = entry(m, "Width").as<GenicamInteger>();
    expect_resolved(m, *width->is_available(), "Width available");
    expect_resolved(m, width->value.node, "Width value");
    expect_resolved(m, *width->min_node, "Width min");
    expect_resolved(m, *width->max_node, "Width max");
    expect_resolved(m, *width->inc_node, "Width inc");
    const GenicamCommand& go = m.commands.at(0);
    expect_resolved(m, go.value.node, "Go value");
    expect_resolved(m, go.command_value.node, "Go command value");
    expect_resolved(m, m.enumerations.at(0).value.node, "Mode value");
    const GenicamFormulaVariable& w = m.int_swiss_knives.at(0).variables.at(0);
    // A formula variable keeps its node name and index side by side and not as a reference object,
    // so one is put together here for the shared check.
    expect_resolved(m, GenicamNodeRef{w.node, w.index}, "Knife W");
    const GenicamConverter& conv = m.converters.at(0);
    expect_resolved(m, conv.value_node, "Conv value");
    const GenicamFormulaVariable& h = conv.variables.at(0);
    expect_resolved(m, GenicamNodeRef{h.node, h.index}, "Conv H");
    const GenicamStructReg& s = m.struct_regs.at(0);
    expect_resolved(m, *s.reg.address_node, "StructReg address");
    expect_resolved(m, s.reg.length.node, "StructReg length");
    expect_resolved(m, s.reg.port, "StructReg port");
    // Struct entries are nodes in the index and have their references resolved, unlike the entries
    // of an enumeration.
    expect_resolved(m, *s.entries.at(0).is_implemented(), "Bit0 implemented");
    const GenicamIntReg& reg = m.int_regs.at(0);
    expect_resolved(m, *reg.reg.address_node, "WidthReg address");
    expect_resolved(m, reg.reg.length.node, "WidthReg length");
    expect_resolved(m, reg.reg.port, "WidthReg port");
}

// Every reference field of every node kind, each node also carrying the three
// availability references, all naming nodes defined later: each resolves to
// its own name, while the references of enumeration entries stay unresolved.
TEST(GenicamXml, EveryReferenceOfEveryKindResolves) {
    // The three names are Booleans defined at the end of the document, so each use is a forward
    // reference. They differ from each other, so a mix-up of the three fields is noticed.
    const std::string avail = "<pIsImplemented>Yes</pIsImplemented><pIsAvailable>On</pIsAvailable>"
                              "<pIsLocked>Off</pIsLocked>";
    // Used where a register takes its address, length and port all by reference.
    const std::string reg = "<pAddress>Base</pAddress><pLength>Four</pLength><pPort>Device</pPort>";
    const auto device = load("<RegisterDescription>"
                             "<Category Name=\"Root\">" + avail + "<pFeature>I</pFeature></Category>"
                             "<Integer Name=\"I\">" + avail + "<pValue>IR</pValue><pMin>Low</pMin><pMax>High</pMax>"
                             "<pInc>Four</pInc></Integer>"
                             "<Float Name=\"F\">" + avail + "<pValue>FR</pValue><pMin>Low</pMin><pMax>High</pMax>"
                             "<pInc>Four</pInc></Float>"
                             "<IntReg Name=\"IR\">" + avail + reg + "</IntReg>"
                             "<FloatReg Name=\"FR\">" + avail + reg + "</FloatReg>"
                             "<StringReg Name=\"SR\">" + avail + reg + "</StringReg>"
                             "<Register Name=\"R\">" + avail + reg + "</Register>"
                             "<MaskedIntReg Name=\"M\">" + avail + "<pAddress>Base</pAddress><Length>4</Length>"
                             "<pPort>Device</pPort><Bit>0</Bit></MaskedIntReg>"
                             "<Boolean Name=\"B\">" + avail + "<pValue>IR</pValue></Boolean>"
                             "<Command Name=\"C\">" + avail + "<pValue>IR</pValue><pCommandValue>Four</pCommandValue>"
                             "</Command>"
                             "<Enumeration Name=\"E\">" + avail + "<EnumEntry Name=\"E0\">" + avail +
                             "<Value>0</Value></EnumEntry><pValue>IR</pValue></Enumeration>"
                             "<String Name=\"S\">" + avail + "<pValue>SR</pValue></String>"
                             "<Converter Name=\"Conv\">" + avail + "<pVariable Name=\"V\">High</pVariable>"
                             "<FormulaTo>FROM + V</FormulaTo><FormulaFrom>TO - V</FormulaFrom><pValue>F</pValue>"
                             "</Converter>"
                             "<IntConverter Name=\"IConv\">" + avail + "<pVariable Name=\"V\">Low</pVariable>"
                             "<FormulaTo>FROM + V</FormulaTo><FormulaFrom>TO - V</FormulaFrom><pValue>I</pValue>"
                             "</IntConverter>"
                             "<SwissKnife Name=\"K\">" + avail + "<pVariable Name=\"V\">F</pVariable>"
                             "<Formula>V * 2</Formula></SwissKnife>"
                             "<IntSwissKnife Name=\"IK\">" + avail + "<pVariable Name=\"V\">I</pVariable>"
                             "<Formula>V * 2</Formula></IntSwissKnife>"
                             "<Port Name=\"Device\">" + avail + "<pChunkID>Four</pChunkID></Port>"
                             "<StructReg Comment=\"s\">" + avail + reg + "<StructEntry Name=\"S0\">" + avail +
                             "<Bit>0</Bit></StructEntry></StructReg>"
                             "<Boolean Name=\"Yes\"><Value>true</Value></Boolean>"
                             "<Boolean Name=\"On\"><Value>true</Value></Boolean>"
                             "<Boolean Name=\"Off\"><Value>false</Value></Boolean>"
                             "<Integer Name=\"Low\"><Value>0</Value></Integer>"
                             "<Integer Name=\"High\"><Value>9</Value></Integer>"
                             "<Integer Name=\"Four\"><Value>4</Value></Integer>"
                             "<Integer Name=\"Base\"><Value>0x100</Value></Integer>"
                             "</RegisterDescription>");
    ASSERT_NE(device, nullptr);
    const GenicamNodeMap& m = device->node_map;
    // The availability references live in a separate details record, so its presence is checked
    // first. The fatal assertion returns from this lambda and the test goes on.
    const auto availability = [&](const GenicamNodeCommon& n, const std::string& where) {
        ASSERT_NE(n.details, nullptr) << where;
        expect_resolved(m, *n.is_implemented(), where + " implemented");
        expect_resolved(m, *n.is_available(), where + " available");
        expect_resolved(m, *n.is_locked(), where + " locked");
    };
    const auto registerInfo = [&](const GenicamRegisterInfo& r, const std::string& where) {
        expect_resolved(m, *r.address_node, where + " address");
        expect_resolved(m, r.length.node, where + " length");
        expect_resolved(m, r.port, where + " port");
    };
    const auto variable = [&](const GenicamFormulaVariable& v, const std::string& where) {
        expect_resolved(m, GenicamNodeRef{v.node, v.index}, where);
    };

    availability(m.categories.at(0), "Category");
    expect_resolved(m, m.categories.at(0).features.at(0), "Category feature");
    // Integer and Float records are different types with the same field names, so one generic
    // lambda can check both.
    const auto number = [&](const auto& n, const std::string& where) {
        availability(n, where);
        expect_resolved(m, n.value.node, where + " value");
        expect_resolved(m, *n.min_node, where + " min");
        expect_resolved(m, *n.max_node, where + " max");
        expect_resolved(m, *n.inc_node, where + " inc");
    };
    number(m.integers.at(0), "Integer");
    number(m.floats.at(0), "Float");
    availability(m.int_regs.at(0), "IntReg");
    registerInfo(m.int_regs.at(0).reg, "IntReg");
    availability(m.float_regs.at(0), "FloatReg");
    registerInfo(m.float_regs.at(0).reg, "FloatReg");
    availability(m.string_regs.at(0), "StringReg");
    registerInfo(m.string_regs.at(0).reg, "StringReg");
    availability(m.registers.at(0), "Register");
    registerInfo(m.registers.at(0).reg, "Register");
    availability(m.masked_int_regs.at(0), "MaskedIntReg");
    // A MaskedIntReg keeps address and port in its own record and is given its Length as a number
    // here, so registerInfo does not apply to it.
    expect_resolved(m, *m.masked_int_regs.at(0).address_node, "MaskedIntReg address");
    expect_resolved(m, m.masked_int_regs.at(0).port, "MaskedIntReg port");
    availability(m.booleans.at(0), "Boolean");
    expect_resolved(m, m.booleans.at(0).value.node, "Boolean value");
    availability(m.commands.at(0), "Command");
    expect_resolved(m, m.commands.at(0).value.node, "Command value");
    expect_resolved(m, m.commands.at(0).command_value.node, "Command value to send");
    availability(m.enumerations.at(0), "Enumeration");
    expect_resolved(m, m.enumerations.at(0).value.node, "Enumeration value");
    const GenicamEnumEntry& e0 = m.enumerations.at(0).entries.at(0);
    EXPECT_EQ(e0.is_implemented()->index, -1) << "enumeration entries are never resolved";
    EXPECT_EQ(e0.is_available()->index, -1);
    EXPECT_EQ(e0.is_locked()->index, -1);
    availability(m.strings.at(0), "String");
    expect_resolved(m, m.strings.at(0).value.node, "String value");
    // The integer and floating-point converters share one record type and differ in the list they
    // are kept in. In both lists V comes first, followed by TO and FROM.
    for (const GenicamConverter* c : {&m.converters.at(0), &m.int_converters.at(0)}) {
        const std::string where(c->name);
        availability(*c, where);
        expect_resolved(m, c->value_node, where + " value");
        variable(c->variables.at(0), where + " variable");
        EXPECT_EQ(c->variables.at(1).index, -1) << where << ": TO stands for its own value";
        EXPECT_EQ(c->variables.at(2).index, -1) << where << ": FROM stands for its own value";
    }
    for (const GenicamSwissKnife* k : {&m.swiss_knives.at(0), &m.int_swiss_knives.at(0)}) {
        availability(*k, std::string(k->name));
        variable(k->variables.at(0), std::string(k->name) + " variable");
    }
    availability(m.ports.at(0), "Port");
    expect_resolved(m, *m.ports.at(0).chunk_id_node, "Port chunk id");
    const GenicamStructReg& s = m.struct_regs.at(0);
    availability(s, "StructReg");
    registerInfo(s.reg, "StructReg");
    availability(s.entries.at(0), "StructEntry");
    EXPECT_EQ(s.entries.at(0).struct_reg, &s);
    // The StructReg stands before several other nodes in the text, so the index does not follow
    // document order.
    EXPECT_EQ(m.find("S0"), static_cast<i64>(m.index.size()) - 1) << "struct entries last in the index";

    // Rebuilt from the map's lists, the index and every reference read the same.
    GenicamNodeMap& rebuilt = device->node_map;
    // A copy, because the rebuild below works on the same map and replaces the index.
    const std::vector<GenicamNodeIndexEntry> index = rebuilt.index;
    const i32 featureIndex = rebuilt.categories.at(0).features.at(0).index;
    const i32 lockedIndex = rebuilt.ports.at(0).is_locked()->index;
    // A second build starts from references that are already resolved and has to end with the same
    // result, so it may not add to the old index.
    ASSERT_TRUE(build_genicam_node_index(rebuilt));
    ASSERT_EQ(rebuilt.index.size(), index.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
        EXPECT_EQ(rebuilt.index[i].name, index[i].name) << i;
        EXPECT_EQ(rebuilt.index[i].kind, index[i].kind) << i;
        // Records are compared by identity: the rebuild must leave the node lists where they are
        // in memory, or pointers held elsewhere would no longer match.
        EXPECT_EQ(rebuilt.index[i].record, index[i].record) << i;
    }
    EXPECT_EQ(rebuilt.categories.at(0).features.at(0).index, featureIndex);
    EXPECT_EQ(rebuilt.ports.at(0).is_locked()->index, lockedIndex);
}

// Names longer than any inline string buffer that differ only in their last
// letter after a long common prefix: each reference, variable and command
// register finds its own node, never its neighbour's.
TEST(GenicamXml, LongNamesThatDifferOnlyAtTheirEndFindTheirOwnNodes) {
    // 200 letters are more than a std::string stores inside itself, so these names lie on the
    // heap, and a comparison has to go past the common part to tell them apart.
    const std::string p(200, 'N');
    const auto device = load("<RegisterDescription>"
                             "<Integer Name=\"" + p + "A\"><Value>1</Value></Integer>"
                             "<Integer Name=\"" + p + "B\"><pValue>" + p + "C</pValue></Integer>"
                             "<IntReg Name=\"" + p + "C\"><Address>0x10</Address><Length>4</Length><pPort>" + p +
                             "D</pPort></IntReg>"
                             "<IntReg Name=\"" + p + "E\"><Address>0x20</Address><Length>4</Length><pPort>" + p +
                             "D</pPort></IntReg>"
                             "<IntSwissKnife Name=\"" + p + "K\"><pVariable Name=\"X\">" + p + "B</pVariable>"
                             "<pVariable Name=\"Y\">" + p + "A</pVariable><Formula>X - Y</Formula></IntSwissKnife>"
                             "<Command Name=\"AcquisitionStart\"><pValue>" + p + "E</pValue><CommandValue>3</CommandValue>"
                             "</Command><Port Name=\"" + p + "D\"/></RegisterDescription>");
    ASSERT_NE(device, nullptr);
    const GenicamNodeMap& m = device->node_map;
    // Two integers, two registers, a formula, a command and a port.
    ASSERT_EQ(m.index.size(), 7u);
    // The integers lead the index and keep their order from the text.
    EXPECT_EQ(m.find(p + "A"), 0);
    EXPECT_EQ(m.find(p + "B"), 1);
    EXPECT_EQ(m.find(p), -1) << "the common prefix alone names nothing";
    // A name made of the prefix and two valid last letters is still no node, so a lookup has to
    // match the whole length.
    EXPECT_EQ(m.find(p + "AB"), -1);
    expect_resolved(m, m.integers.at(1).value.node, "B value");
    EXPECT_EQ(m.integers.at(1).value.node.name, p + "C");
    expect_resolved(m, m.int_regs.at(0).reg.port, "C port");
    const GenicamSwissKnife& knife = m.int_swiss_knives.at(0);
    // X was given the node ending in B and Y the one ending in A, against the order in which the
    // nodes are defined.
    EXPECT_EQ(m.index[knife.variables.at(0).index].name, p + "B");
    EXPECT_EQ(m.index[knife.variables.at(1).index].name, p + "A");
    EXPECT_TRUE(device->acquisition_start.found);
    EXPECT_EQ(device->acquisition_start.address, 0x20u) << "the register ending in E, not C";
    EXPECT_EQ(device->acquisition_start.value, 3u);
}

// Each node reads only its own child elements: a field one node has is
// absent from the next node that leaves it out, whatever the kinds and
// however the nodes alternate (entries and struct entries included).
TEST(GenicamXml, AFieldOfOneNodeIsNeverReadIntoTheNext) {
    const auto device = load(R"(<RegisterDescription>
      <Integer Name="A"><Value>1</Value><Min>2</Min><pMax>B</pMax><Unit>px</Unit><DisplayName>Ay</DisplayName>
        <ToolTip>tip</ToolTip><pInvalidator>B</pInvalidator><Representation>HexNumber</Representation></Integer>
      <Integer Name="B"><Value>5</Value></Integer>
      <IntReg Name="R1"><Address>0x10</Address><Length>4</Length><pPort>P</pPort><Unit>ms</Unit><Sign>Signed</Sign>
        </IntReg>
      <IntReg Name="R2"><Address>0x14</Address><Length>4</Length><pPort>P</pPort></IntReg>
      <Enumeration Name="E"><Value>0</Value>
        <EnumEntry Name="On"><Value>1</Value><DisplayName>Switched on</DisplayName><pIsAvailable>B</pIsAvailable>
          </EnumEntry>
        <EnumEntry Name="Off"><Value>0</Value></EnumEntry></Enumeration>
      <StructReg Comment="s"><Address>0x20</Address><Length>4</Length><pPort>P</pPort>
        <StructEntry Name="S0"><Bit>0</Bit><Unit>bit</Unit><Sign>Signed</Sign></StructEntry>
        <StructEntry Name="S1"><LSB>1</LSB><MSB>3</MSB></StructEntry></StructReg>
      <Command Name="C1"><Value>1</Value><CommandValue>7</CommandValue></Command>
      <Command Name="C2"><pValue>R2</pValue><pCommandValue>B</pCommandValue></Command>
      <Port Name="P"/>
    </RegisterDescription>)");
    ASSERT_NE(device, nullptr);
    const GenicamNodeMap& m = device->node_map;
    const GenicamInteger& a = m.integers.at(0);
    const GenicamInteger& b = m.integers.at(1);
    // The first node must really have these fields; otherwise their absence from the second would
    // prove nothing.
    EXPECT_TRUE(a.min && a.max_node && !a.unit.empty() && !a.display_name().empty() && !a.tool_tip().empty() &&
                a.representation);
    EXPECT_EQ(a.invalidators().size(), 1u);
    EXPECT_EQ(b.value.constant, 5);
    // B follows A directly and has just a Value, so any field found here was left over from A.
    EXPECT_FALSE(b.min || b.max_node || !b.unit.empty() || !b.display_name().empty() || !b.tool_tip().empty() ||
                 b.representation);
    EXPECT_TRUE(b.invalidators().empty());
    EXPECT_FALSE(m.int_regs.at(0).unit.empty());
    EXPECT_EQ(m.int_regs.at(0).sign, GenicamSign::Signed);
    EXPECT_TRUE(m.int_regs.at(1).unit.empty());
    // R1 before it is signed, so this must be the default and not the last value seen.
    EXPECT_EQ(m.int_regs.at(1).sign, GenicamSign::Unsigned);
    const GenicamEnumeration& e = m.enumerations.at(0);
    ASSERT_EQ(e.entries.size(), 2u);
    EXPECT_TRUE(!e.entries[0].display_name().empty() && e.entries[0].is_available());
    EXPECT_FALSE(!e.entries[1].display_name().empty() || e.entries[1].is_available());
    // The entry before it has the value 1, and 0 is also given in the text, so this is a value
    // read and not a missing one.
    EXPECT_EQ(e.entries[1].value, 0);
    const GenicamStructReg& s = m.struct_regs.at(0);
    ASSERT_EQ(s.entries.size(), 2u);
    EXPECT_FALSE(s.entries[0].unit.empty());
    EXPECT_TRUE(s.entries[1].unit.empty());
    EXPECT_EQ(s.entries[1].sign, GenicamSign::Unsigned);
    // S0 before it uses a single Bit; the range of S1 has to replace that form completely.
    EXPECT_EQ(s.entries[1].bits.mode, 1);
    const GenicamCommand& c2 = m.commands.at(1);
    // C1 before it has two constants, while C2 names nodes for both, so a constant left in place
    // would show in the source.
    EXPECT_EQ(c2.value.source, GenicamValueSource::Node);
    EXPECT_EQ(c2.command_value.source, GenicamValueSource::Node);
}

// A file cut short anywhere before its root element closes, in a node, a
// tag, an attribute, a formula or an escape, is refused with the parser's
// reason; none of the cut files is read in part.
TEST(GenicamXml, AFileThatEndsInsideANodeIsRefused) {
    const std::string xml = kCamera;
    // The last closing tag is the end of the root; before it the document is incomplete at every
    // length.
    const std::size_t end = xml.rfind("</RegisterDescription>");
    ASSERT_NE(end, std::string::npos);
    // Starts with the empty text and goes on one byte at a time. The last cut tried ends in
    // "</RegisterDescriptio", still inside the closing tag.
    for (std::size_t cut = 0; cut < end + std::strlen("</RegisterDescription"); ++cut) {
        // On failure the message shows up to 40 characters before the cut, which is enough to find
        // the place in the text.
        EXPECT_EQ(load(xml.substr(0, cut)), nullptr) << "cut at " << cut << ": ..." << xml.substr(cut > 40 ? cut - 40 : 0, 40);
    }
    test::LogLines log;
    // Nine characters are the tag itself and three more are formula text, so the file stops after
    // "E2 ", in the middle of the formula.
    EXPECT_EQ(load(xml.substr(0, xml.find("<Formula>") + 12)), nullptr);
    EXPECT_TRUE(log.has("Failed to parse camera xml file")) << log.all();
    // Without this check the refusals above could come from a flaw in kCamera itself.
    ASSERT_NE(load(xml), nullptr) << "the whole file loads";
}

// A formula that cannot be compiled rejects the description when it is
// opened, with the compiler's reason and the node named, as any other breach.
TEST(GenicamXml, AFormulaThatCannotBeCompiledIsReportedWhenTheFileIsOpened) {
    struct Case {
        const char* node;
        const char* reason; // the compiler's
        const char* where;
    };
    // Two rows put a minus sign directly before a name inside brackets. The middle one defines X1
    // by itself, so replacing names with their expressions would go on without end unless the size
    // is limited.
    const Case cases[] = {
        {R"(<IntSwissKnife Name="K"><pVariable Name="W">I</pVariable><Formula>(-W)</Formula></IntSwissKnife>)",
         "No matching right parenthesis for negative number", "in IntSwissKnife \"K\""},
        {R"(<SwissKnife Name="L"><Expression Name="X1">X1 + 1</Expression><Formula>X1</Formula></SwissKnife>)",
         "expressions expand past", "in SwissKnife \"L\""},
        {R"(<IntConverter Name="M"><FormulaTo>FROM</FormulaTo><FormulaFrom>(-TO)</FormulaFrom><pValue>I</pValue>)"
         R"(</IntConverter>)",
         "No matching right parenthesis for negative number", "in IntConverter \"M\""},
    };
    for (const Case& c : cases) {
        test::LogLines log;
        // The Integer gives the references in the rows a target, so that the formula is the reason
        // for the refusal.
        const std::string xml = std::string("<RegisterDescription><Integer Name=\"I\"><Value>1</Value></Integer>") +
                                c.node + "</RegisterDescription>";
        EXPECT_EQ(load(xml), nullptr) << c.node;
        EXPECT_TRUE(log.has(c.reason)) << c.node << "\n" << log.all();
        EXPECT_TRUE(log.has(std::string("a formula that cannot be compiled ") + c.where)) << log.all();
    }
}

// A description that breaks a rule is refused, and its acquisition commands
// are still looked up and reported as for any other.
TEST(GenicamXml, ARefusedDescriptionStillReportsItsCommands) {
    test::LogLines log;
    // X exists, so the double value is the one rule broken and the text itself is well-formed.
    EXPECT_EQ(load(R"(<RegisterDescription><Integer Name="I"><Value>1</Value><pValue>X</pValue></Integer>)"
                   R"(<Integer Name="X"><Value>2</Value></Integer></RegisterDescription>)"),
              nullptr);
    EXPECT_TRUE(log.has("both a value and a value node")) << log.all();
    EXPECT_TRUE(log.has("Failed to find AcquisitionStart in camera xml")) << log.all();
    EXPECT_TRUE(log.has("Failed to find AcquisitionStop in camera xml")) << log.all();
}

TEST(GenicamXml, PlainBuffersAndDocumentsWithoutNodes) {
    std::string padded = "<RegisterDescription><Integer Name=\"I\"><Value>1</Value></Integer></RegisterDescription>";
    // Adds 64 NUL bytes after the closing tag, which count towards the length passed on.
    padded.append(64, '\0');
    const auto device = load(padded);
    ASSERT_NE(device, nullptr) << "the text stops at the first NUL byte";
    EXPECT_EQ(device->node_map.index.size(), 1u);
    EXPECT_FALSE(device->acquisition_start.found);
    // Another root element is no error: the document loads with an empty map, as its nodes are not
    // inside RegisterDescription.
    const auto other = load("<Other><Integer Name=\"I\"><Value>1</Value></Integer></Other>");
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->node_map.index.empty());
    EXPECT_EQ(load(""), nullptr);
    // Here the text breaks off inside a tag.
    EXPECT_EQ(load("<RegisterDescription><Integer"), nullptr);
    // Entity declarations are not expanded: no billion laughs.
    const auto laughs = load("<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
                             "<RegisterDescription><String Name=\"S\"><Value>&b;</Value></String></RegisterDescription>");
    ASSERT_NE(laughs, nullptr);
    // Full expansion would give 60 characters, six times ten, while the reference as written has
    // three. The document itself is accepted.
    EXPECT_LT(laughs->node_map.strings[0].value.constant.size(), 10u);
    // A node count no camera has (a few MB of text) is refused as a whole.
    for (const std::size_t nodes : {kGenicamMaxNodes, kGenicamMaxNodes + 1}) {
        // The loop runs once at the limit and once with a single node more, so the limit itself
        // still has to load.
        std::string many = "<RegisterDescription>";
        for (std::size_t i = 0; i < nodes; ++i) {
            many += "<Integer Name=\"I" + std::to_string(i) + "\"><Value>1</Value></Integer>";
        }
        many += "</RegisterDescription>";
        const auto device = load(many);
        EXPECT_EQ(device != nullptr, nodes <= kGenicamMaxNodes) << nodes;
    }
}

// A zip archive in memory: each entry stored or deflated, sizes as declared.
struct ZipEntry {
    // The order of these fields matters to the tests, which fill them by position and leave off
    // the last ones.
    std::string name;
    std::string data;
    bool deflate = true;
    u32 declaredSize = 0; // 0: the true size
};

// Zip stores its numbers lowest byte first. Writing them byte by byte gives the same archive on
// any machine.
void le16(Bytes& b, u16 v) {
    b.push_back(static_cast<u8>(v));
    b.push_back(static_cast<u8>(v >> 8));
}
void le32(Bytes& b, u32 v) {
    // The low half goes first, which continues the same byte order over four bytes.
    le16(b, static_cast<u16>(v));
    le16(b, static_cast<u16>(v >> 16));
}

// Writes the bodies into one buffer and the directory into another, because each directory record
// needs the offset of a body already placed. The directory is then appended, followed by the
// closing record that tells where it starts.
Bytes make_zip(const std::vector<ZipEntry>& entries) {
    Bytes zip, central;
    for (const ZipEntry& e : entries) {
        Bytes body(e.data.begin(), e.data.end());
        if (e.deflate) {
            // The zeroed stream leaves the allocator fields null, which makes zlib use its own.
            z_stream s{};
            // Negative window bits give a raw deflate stream without the zlib header and checksum,
            // which is the form a zip entry holds.
            deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            // With the upper bound as output size, a single call with Z_FINISH can complete the
            // stream.
            body.resize(deflateBound(&s, e.data.size()));
            // The input pointer of zlib is not const, but deflate only reads from it.
            s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.data()));
            s.avail_in = static_cast<uInt>(e.data.size());
            s.next_out = body.data();
            s.avail_out = static_cast<uInt>(body.size());
            deflate(&s, Z_FINISH);
            // Cuts the buffer to the bytes actually produced. The count is taken before deflateEnd
            // releases the stream.
            body.resize(s.total_out);
            deflateEnd(&s);
        }
        // Only the uncompressed size can be forged; the compressed size below is the true one, so
        // the body can still be located. Since 0 means the true size, 0 itself cannot be declared
        // for an entry with content.
        const u32 size = e.declaredSize ? e.declaredSize : static_cast<u32>(e.data.size());
        // Taken before the local header is written, as the directory has to point to the start of
        // that header.
        const u32 offset = static_cast<u32>(zip.size());
        le32(zip, 0x04034b50);
        // Eleven 16-bit zeros fill the 22 bytes between the signature and the name length.
        for (int i = 0; i < 11; ++i) {
            le16(zip, 0); // version, flags, method, time, date, crc, sizes: read from the directory
        }
        le16(zip, static_cast<u16>(e.name.size()));
        // No extra field follows the name, so the body starts directly after it.
        le16(zip, 0);
        zip.insert(zip.end(), e.name.begin(), e.name.end());
        zip.insert(zip.end(), body.begin(), body.end());
        le32(central, 0x02014b50);
        le16(central, 20);
        le16(central, 20);
        le16(central, 0);
        // Method 8 is deflate and 0 is stored.
        le16(central, e.deflate ? 8 : 0);
        le32(central, 0);
        // The archives built here load with a checksum of zero. A reader that compared it would
        // need the true value at this place.
        le32(central, 0); // crc
        le32(central, static_cast<u32>(body.size()));
        le32(central, size);
        le16(central, static_cast<u16>(e.name.size()));
        // Four 16-bit zeros: no extra field, no comment, first disk, no internal attributes.
        for (int i = 0; i < 4; ++i) {
            le16(central, 0);
        }
        le32(central, 0);
        le32(central, offset);
        central.insert(central.end(), e.name.begin(), e.name.end());
    }
    // The size before the directory is appended is the offset at which it will start.
    const u32 directory = static_cast<u32>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    le32(zip, 0x06054b50);
    le16(zip, 0);
    le16(zip, 0);
    // The count is written twice, once for this disk and once for the whole archive; in an archive
    // of one part they are equal.
    le16(zip, static_cast<u16>(entries.size()));
    le16(zip, static_cast<u16>(entries.size()));
    le32(zip, static_cast<u32>(central.size()));
    le32(zip, directory);
    le16(zip, 0);
    return zip;
}

// Differs from load in the last argument, which has the bytes unpacked before they are parsed.
std::unique_ptr<GenicamDevice> load_zip(const Bytes& zip) {
    return create_genicam_device(nullptr, zip.data(), static_cast<i32>(zip.size()), true);
}

TEST(GenicamXml, ZippedFilesAndHostileArchives) {
    const std::string xml = kCamera;
    // Stored and deflated entries take different paths through the reader, so both have to give
    // the same text.
    for (bool deflate : {true, false}) {
        const auto device = load_zip(make_zip({{"camera.xml", xml, deflate}}));
        ASSERT_NE(device, nullptr) << deflate;
        EXPECT_EQ(device->xml_text, xml);
        EXPECT_TRUE(device->acquisition_start.found);
    }
    // A zipped text is read as the same text unzipped: escapes and line ends
    // converted in the model, the saved text left as the camera gave it.
    const std::string escaped = "<RegisterDescription><String Name=\"S\"><Value>a &amp; b\r\nc</Value></String>"
                                "<IntSwissKnife Name=\"K\"><Formula>6 &amp; 3</Formula></IntSwissKnife>"
                                "</RegisterDescription>";
    // The plain text is loaded alongside so that the two models can be compared directly, besides
    // the fixed expectation.
    for (bool deflate : {true, false}) {
        const auto zipped = load_zip(make_zip({{"camera.xml", escaped, deflate}}));
        const auto plain = load(escaped);
        ASSERT_NE(zipped, nullptr) << deflate;
        ASSERT_NE(plain, nullptr);
        // The saved text keeps its escape and its carriage return, although the model reads both
        // converted.
        EXPECT_EQ(zipped->xml_text, escaped) << deflate;
        EXPECT_EQ(zipped->node_map.strings.at(0).value.constant, "a & b\nc") << deflate;
        EXPECT_EQ(zipped->node_map.strings.at(0).value.constant, plain->node_map.strings.at(0).value.constant);
        // The formula has no variables, so no values are passed. 6 & 3 is 2.
        EXPECT_EQ(*evaluate_op_list_i64(zipped->node_map.int_swiss_knives.at(0).formula_ops, nullptr, 0), 2);
    }
    struct Case {
        const char* name;
        Bytes zip;
        ZipError error;
    };
    // One mebibyte of zeros deflates to very little, the shape of an archive that grows enormously
    // when unpacked.
    const std::string zeros(1 << 20, '\0');
    // The limit row has an ordinary body and lies in the directory alone, so TooLarge has to come
    // from the declared size. The next two rows declare an allowed size that the stream then
    // passes or does not reach. In the last one the full text is stored but ten bytes are
    // declared.
    const Case cases[] = {
        {"two entries", make_zip({{"a.xml", xml}, {"b.xml", xml}}), ZipError::EntryCount},
        {"not a zip", Bytes(xml.begin(), xml.end()), ZipError::NotAZip},
        {"a declared size past 64 MiB", make_zip({{"a.xml", xml, true, (64u << 20) + 1}}), ZipError::TooLarge},
        {"a stream longer than declared", make_zip({{"a.xml", zeros, true, 1000}}), ZipError::Extract},
        {"a stream shorter than declared", make_zip({{"a.xml", xml, true, 1u << 20}}), ZipError::Extract},
        {"stored with a lying size", make_zip({{"a.xml", xml, false, 10}}), ZipError::Extract},
    };
    for (const Case& c : cases) {
        // Checked at both levels: the reader has to name the exact reason, and the loader has to
        // turn any of them into a refusal.
        EXPECT_EQ(read_single_zip_entry(c.zip.data(), c.zip.size(), kGenicamMaxXmlBytes).error, c.error) << c.name;
        EXPECT_EQ(load_zip(c.zip), nullptr) << c.name;
    }
    // An empty entry, stored or deflated, is read as empty; the camera file it
    // holds is then refused as empty.
    for (bool deflate : {true, false}) {
        // Deflating nothing still produces a few bytes of stream, so the deflated form has a body
        // even though its content is empty.
        const Bytes empty = make_zip({{"a.xml", "", deflate}});
        const ZipEntryResult read = read_single_zip_entry(empty.data(), empty.size(), kGenicamMaxXmlBytes);
        EXPECT_EQ(read.error, ZipError::None) << deflate;
        EXPECT_TRUE(read.bytes.empty()) << deflate;
        EXPECT_EQ(load_zip(empty), nullptr) << deflate;
    }
    const Bytes two = make_zip({{"a.xml", xml}, {"b.xml", xml}});
    // The number of entries is reported along with the refusal, so a caller can say what was wrong
    // with the archive.
    EXPECT_EQ(read_single_zip_entry(two.data(), two.size(), kGenicamMaxXmlBytes).entryCount, 2u);
    Bytes cut = make_zip({{"a.xml", xml}});
    // Tries prefixes from zero bytes upwards in steps of seven. Their results are ignored: what
    // counts is that the reader returns for each and stays within the n bytes it was given.
    for (std::size_t n = 0; n < cut.size(); n += 7) {
        (void)read_single_zip_entry(cut.data(), n, kGenicamMaxXmlBytes); // every cut length: no fault
    }
}

} // namespace
} // namespace Kavo
