#pragma once
// One fake GigE Vision camera at 192.0.2.2 inside a test's private network
// namespace (tests/network/net_namespace.h): GVCP control answered from
// 192.0.2.2:3956, discovery heard on every address and answered with the
// camera's record (serial, maker "Maker", model "Model"), its serial number
// in the bootstrap register a controller reads (another one than discovery
// heard, for a camera that took over the address), and the GenICam file in
// memory at 0x10000 behind its First URL. The stream side is
// fake_gvsp_sender.h, bound to kAddress.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gige_camera/fake_gige_camera.h"

namespace Kavo::test {

class FakeNetnsCamera {
public:
    static constexpr u32 kAddress = 0x020200C0; // 192.0.2.2 in network order (bytes C0 00 02 02)
    static constexpr u32 kFileAddress = 0x10000;

    explicit FakeNetnsCamera(const std::string& xml, const std::string& serial = "GIGE1",
                             bool answerDiscovery = true, const std::string& answeredSerial = "") {
        if (answerDiscovery) {
            discovery.answerDiscovery(record(serial));
        }
        std::string bootstrapSerial = answeredSerial.empty() ? serial : answeredSerial;
        bootstrapSerial.resize(kGevSerialNumberBytes, '\0');
        control.setMemory(kGevRegSerialNumber, bootstrapSerial);
        char url[64];
        std::snprintf(url, sizeof url, "local:Device.xml;%X;%zX", kFileAddress, xml.size());
        control.setMemory(kGevRegFirstUrl, std::string(url) + '\0');
        control.setMemory(kFileAddress, xml);
    }
    bool opened() const { return control.opened && discovery.opened; }

    // The DISCOVERY_ACK of the camera.
    static std::vector<u8> record(const std::string& serial) {
        std::vector<u8> d(256, 0);
        d[3] = 0x03;
        d[5] = 0xF8;
        const u8 mac[6] = {0x00, 0x11, 0x1c, 0x00, 0x00, 0x01};
        std::memcpy(&d[18], mac, 6);
        const u8 ip[4] = {192, 0, 2, 2};
        std::memcpy(&d[44], ip, 4);
        std::memcpy(&d[80], "Maker", 5);
        std::memcpy(&d[112], "Model", 5);
        std::memcpy(&d[224], serial.data(), std::min<std::size_t>(serial.size(), 16));
        return d;
    }

private:
    const u32 address_ = kAddress;

public:
    FakeGigECamera control{kGvcpPort, &address_, true};
    FakeGigECamera discovery{kGvcpPort, nullptr, true};
};

} // namespace Kavo::test
