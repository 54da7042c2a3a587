/*
 * Checks how ALSA substream status and hw_params files are read, and how sink properties are
 * sorted into kinds. The first test writes a fake card tree per case with fixtureRoot, then asks
 * alsa::owner and alsa::openRate about card 1, device 0. The second test runs sinkKind over
 * property maps, sink names and ports. Both tests are tables whose failures name the case.
 */
#include "platform/pulse/AlsaCardStatus.h"

#include "platform/pulse/AudioSystemPulse.h"

#include <fstream>
#include <gtest/gtest.h>

namespace mirn {
namespace {

// Copies of /proc/asound/card*/pcm*p/sub0 files as the kernel writes them.
const char* const openStatus = "state: RUNNING\nowner_pid   : 4242\ntrigger_time: 1.0\n";
// The rate line carries a fraction after the number, and the test expects 96000.0 from it; the
// other lines only have to be passed over.
const char* const openParameters = "access: MMAP_INTERLEAVED\nformat: S32_LE\nsubformat: STD\n"
                                   "channels: 2\nrate: 96000 (96000/1)\nperiod_size: 4096\n";

// Each call makes a new numbered directory, so no case sees another's files. A null argument
// leaves that file out, which gives the "missing" case. The card1/pcm0p/sub0 layout matches the
// PcmLocation built further down.
std::filesystem::path fixtureRoot(const char* status, const char* parameters) {
    // The counter lives for the whole process, so roots stay distinct across every call in the run
    // even though they all share TempDir.
    static int counter = 0;
    auto root =
        std::filesystem::path(::testing::TempDir()) / ("asound-" + std::to_string(++counter));
    auto sub = root / "card1" / "pcm0p" / "sub0";
    std::filesystem::create_directories(sub);
    if (status)
        std::ofstream(sub / "status") << status;
    if (parameters)
        std::ofstream(sub / "hw_params") << parameters;
    return root;
}

// Going by the table, owner answers the owner_pid value, -1 for a file reading "closed", and
// nothing when the file is absent or the pid is not a number. openRate answers only for an open
// hw_params with a numeric rate.
TEST(AlsaCardStatusTest, ReadsTheOwnerAndRateOfAPcm) {
    struct Case {
        const char* name;
        const char* status;
        const char* parameters;
        std::optional<std::int32_t> owner;
        std::optional<double> rate;
    };
    // Built from this process's own pid, to show that owner reports it like any other pid.
    const std::string ownStatus =
        "state: RUNNING\nowner_pid   : " + std::to_string(::getpid()) + "\n";
    for (const auto& c : std::vector<Case>{
             {"open by another process", openStatus, openParameters, 4242, 96000.0},
             {"open by this process", ownStatus.c_str(), openParameters, ::getpid(), 96000.0},
             {"closed", "closed\n", "closed\n", -1, std::nullopt},
             {"missing", nullptr, nullptr, std::nullopt, std::nullopt},
             {"garbled", "state: RUNNING\nowner_pid: x\n", "rate: none\n", std::nullopt,
              std::nullopt},
         }) {
        // Card 1, device 0 points at the card1/pcm0p directory that fixtureRoot made.
        alsa::PcmLocation pcm{fixtureRoot(c.status, c.parameters), 1, 0};
        EXPECT_EQ(alsa::owner(pcm), c.owner) << c.name;
        EXPECT_EQ(alsa::openRate(pcm), c.rate) << c.name;
    }
}

// Bus, API, profile name, port and sink name each steer the kind. A PCI bus gives "display" with
// an HDMI port and "speaker" with a speaker port; an empty property map still comes out as
// "speaker".
TEST(AlsaCardStatusTest, KindsFollowTheSinkProperties) {
    using Properties = std::map<std::string, std::string>;
    struct Case {
        Properties properties;
        std::string name;
        std::string port;
        std::string kind;
    };
    for (const auto& c : std::vector<Case>{
             {{{"device.bus", "usb"}}, "alsa_output.usb-dac", "analog-output", "usb"},
             {{{"device.bus", "bluetooth"}}, "bluez_sink.00_11", "", "bluetooth"},
             {{{"device.api", "bluez"}}, "bluez_output.le", "", "bluetooth"},
             {{{"device.api", "raop"}}, "raop_output.livingroom", "", "airplay"},
             {{{"device.bus", "pci"}}, "alsa_output.pci.hdmi", "hdmi-output-0", "display"},
             {{{"device.profile.name", "hdmi-stereo"}}, "alsa_output.pci", "", "display"},
             {{{"device.bus", "pci"}},
              "alsa_output.pci.analog",
              "analog-output-speaker",
              "speaker"},
             {{}, "mirn_speakers", "", "speaker"},
         })
        EXPECT_EQ(sinkKind(c.properties, c.name, c.port), c.kind) << c.name;
}

} // namespace
} // namespace mirn
