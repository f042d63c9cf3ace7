// Loading a camera's GenICam description beside pugixml's bare parse of the
// same text: a generated file of 20,000 nodes (registers, integers and
// floats over them, enumerations, swiss knives with formulas, categories).
// Ours: the whole load (parse, node records, formulas compiled, references
// resolved, acquisition commands found). Baseline: pugixml's load_buffer
// with its default options, which ours starts with (ours also keeps an
// element's first text in the element: the same texts, fewer nodes).
// Goal: under 3x. Also: one read of a formula file that fans out beside a
// plain chain of the same depth.
#include <pugixml.hpp>

#include <string>

#include "bench/bench_pair.h"
#include "modules/video_capture/genicam/genicam_value_access.h"
#include "modules/video_capture/genicam/genicam_xml_parser.h"

namespace Kavo {
namespace {

// Six nodes per feature group plus a category per 100 features and Root.
std::string generated_description(int nodes) {
    std::string xml = "<RegisterDescription ModelName=\"Bench\" VendorName=\"Kavo\">\n";
    const int groups = nodes / 6;
    std::string root = "<Category Name=\"Root\">";
    for (int g = 0; g < groups; ++g) {
        const std::string n = std::to_string(g);
        const std::string address = std::to_string(0x10000 + 16 * g);
        if (g % 100 == 0) {
            const std::string c = std::to_string(g / 100);
            root += "<pFeature>Group" + c + "</pFeature>";
            xml += "<Category Name=\"Group" + c + "\">";
            for (int f = g; f < g + 100 && f < groups; ++f) {
                xml += "<pFeature>Width" + std::to_string(f) + "</pFeature><pFeature>Gain" + std::to_string(f) +
                       "</pFeature>";
            }
            xml += "</Category>\n";
        }
        xml += "<IntReg Name=\"WidthReg" + n + "\"><Address>" + address +
               "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
               "<Endianess>BigEndian</Endianess></IntReg>\n";
        xml += "<Integer Name=\"Width" + n + "\"><DisplayName>Width " + n + "</DisplayName><pValue>WidthReg" + n +
               "</pValue><Min>16</Min><Max>4096</Max><Inc>4</Inc><Unit>px</Unit></Integer>\n";
        xml += "<FloatReg Name=\"GainReg" + n + "\"><Address>" + std::to_string(0x10000 + 16 * g + 4) +
               "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>\n";
        xml += "<Float Name=\"Gain" + n + "\"><pValue>GainReg" + n + "</pValue><Min>0</Min><Max>48</Max></Float>\n";
        xml += "<Enumeration Name=\"Mode" + n + "\"><EnumEntry Name=\"Off\"><Value>0</Value></EnumEntry>"
               "<EnumEntry Name=\"On\"><Value>1</Value></EnumEntry><pValue>WidthReg" + n + "</pValue></Enumeration>\n";
        xml += "<IntSwissKnife Name=\"Size" + n + "\"><pVariable Name=\"W\">Width" + n +
               "</pVariable><Formula>(W * 3 + 1) &amp; 0xFFFF</Formula></IntSwissKnife>\n";
    }
    xml += root + "</Category>\n";
    xml += "<Command Name=\"AcquisitionStart\"><pValue>WidthReg0</pValue><CommandValue>1</CommandValue></Command>\n";
    xml += "<Command Name=\"AcquisitionStop\"><pValue>WidthReg0</pValue><CommandValue>0</CommandValue></Command>\n";
    xml += "<Port Name=\"Device\"/>\n</RegisterDescription>\n";
    return xml;
}

void BM_GenicamLoadBesidePugixml(benchmark::State& state) {
    const std::string xml = generated_description(static_cast<int>(state.range(0)));
    const auto* data = reinterpret_cast<const u8*>(xml.data());
    const auto size = static_cast<i32>(xml.size());
    // Once before timing: the whole description loads with every node.
    std::unique_ptr<GenicamDevice> check = create_genicam_device(nullptr, data, size, false);
    if (!kavo_bench::check(state, check != nullptr && check->node_map.index.size() >= 20000u,
                           "the description did not load whole")) {
        return;
    }
    state.counters["nodes"] = static_cast<double>(check->node_map.index.size());
    state.counters["bytes"] = static_cast<double>(xml.size());
    kavo_bench::run_pair(
        state,
        [&] {
            std::unique_ptr<GenicamDevice> device = create_genicam_device(nullptr, data, size, false);
            benchmark::DoNotOptimize(device.get());
            return device != nullptr;
        },
        [&] {
            pugi::xml_document doc;
            const pugi::xml_parse_result result = doc.load_buffer(xml.data(), xml.size());
            benchmark::DoNotOptimize(doc.first_child());
            return static_cast<bool>(result);
        });
}
BENCHMARK(BM_GenicamLoadBesidePugixml)->Arg(20004)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace Kavo

namespace Kavo {
namespace {

// A file whose Width is a chain of `depth` swiss knives ending in a
// constant; each names the next `fanOut` times (1: a plain chain).
std::string formula_chain(int depth, int fanOut) {
    std::string xml = "<RegisterDescription>\n<Integer Name=\"Width\"><pValue>F0</pValue></Integer>\n";
    for (int level = 0; level < depth; ++level) {
        const std::string next = "F" + std::to_string(level + 1);
        xml += "<IntSwissKnife Name=\"F" + std::to_string(level) + "\">";
        std::string formula;
        for (int v = 0; v < fanOut; ++v) {
            xml += "<pVariable Name=\"V" + std::to_string(v) + "\">" + next + "</pVariable>";
            formula += (v == 0 ? "V" : " + V") + std::to_string(v);
        }
        xml += "<Formula>(" + formula + ") / " + std::to_string(fanOut) + "</Formula></IntSwissKnife>\n";
    }
    xml += "<Integer Name=\"F" + std::to_string(depth) + "\"><Value>640</Value></Integer>\n"
           "<Port Name=\"Device\"/>\n</RegisterDescription>\n";
    return xml;
}

bool read_width(GenicamDevice& device) {
    GenicamAccess a{device.node_map, device.read_requests, &device.write_requests, 0.0};
    const GenicamValue<i64> v = resolve_nl_int_val(a, device.node_map.find("Width"));
    benchmark::DoNotOptimize(v.value);
    return !v.failed && v.value == 640;
}

// One read of Width in a file whose formulas each name the next three times
// (read naively 3^depth evaluations: 6.6 s at depth 24 before reads
// remembered their values) beside one read of a plain chain of the same
// depth, each formula naming the next once. Goal: within 3x of the chain.
// Depths 8 and 12 are ones a read that evaluates every reference anew
// finishes (3^8 and 3^12 evaluations), for a build without the memo.
void BM_GenicamFanOutReadBesideAChain(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    const std::string fanOut = formula_chain(depth, 3);
    const std::string chain = formula_chain(depth, 1);
    std::unique_ptr<GenicamDevice> a = create_genicam_device(
        nullptr, reinterpret_cast<const u8*>(fanOut.data()), static_cast<i32>(fanOut.size()), false);
    std::unique_ptr<GenicamDevice> b = create_genicam_device(
        nullptr, reinterpret_cast<const u8*>(chain.data()), static_cast<i32>(chain.size()), false);
    if (!kavo_bench::check(state, a != nullptr && b != nullptr && read_width(*a) && read_width(*b),
                           "a file did not load or read")) {
        return;
    }
    kavo_bench::run_pair(state, [&] { return read_width(*a); }, [&] { return read_width(*b); });
}
BENCHMARK(BM_GenicamFanOutReadBesideAChain)->Arg(8)->Arg(12)->Arg(24)->Arg(28)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace Kavo
