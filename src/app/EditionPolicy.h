#pragma once

#include "platform/Clock.h"

namespace mirn {

// What differs between the two editions, chosen once when the helper is made: the helper edition
// takes its commands from the site's queue and plays them; the desktop edition's window page
// plays, and the helper behind it follows.
struct EditionPolicy {
    // The site's command queue is polled.
    bool pollsCommands;
    // State reports carry the engine's state and acknowledge commands (otherwise they are an idle
    // heartbeat).
    bool reportsPlayback;
    // Nothing is asked of the site until a site was chosen in the window.
    bool waitsForChosenSite;
    // An unclaimed or failed registration is revoked before the next is asked for.
    bool revokesBeforeRenewal;
    // A refused token keeps the browser clock (the page plays on).
    bool keepsBrowserClockOnRefusal;
    // Playback stops once the site has been silent for too long.
    bool stopsWhenSiteIsSilent;
    // A window takes opened files, transport presses, "show" and the page's local road; quitting
    // lets it save the page's playback first.
    bool hasWindow;
    // The status menu's titles.
    const char* menuHeader;
    const char* repairTitle;
    const char* openTitle;
    const char* quitTitle;
    // Between state reports: while the engine plays, and while it does not.
    Seconds playingReportInterval;
    Seconds idleReportInterval;

    Seconds reportInterval(bool playing) const {
        return playing ? playingReportInterval : idleReportInterval;
    }

    static constexpr EditionPolicy helper() {
        return {.pollsCommands = true,
                .reportsPlayback = true,
                .waitsForChosenSite = false,
                .revokesBeforeRenewal = true,
                .keepsBrowserClockOnRefusal = false,
                .stopsWhenSiteIsSilent = true,
                .hasWindow = false,
                .menuHeader = "Brackel音频 / CORE AUDIO",
                .repairTitle = "重新配对",
                .openTitle = "打开唱片页",
                .quitTitle = "退出 Helper",
                .playingReportInterval = Seconds{0.5},
                .idleReportInterval = Seconds{10}};
    }

    static constexpr EditionPolicy desktop() {
        return {.pollsCommands = false,
                .reportsPlayback = false,
                .waitsForChosenSite = true,
                .revokesBeforeRenewal = false,
                .keepsBrowserClockOnRefusal = true,
                .stopsWhenSiteIsSilent = false,
                .hasWindow = true,
                .menuHeader = "Tavrin / CORE AUDIO",
                .repairTitle = "重新连接本地音频",
                .openTitle = "显示电台",
                .quitTitle = "退出Tavrin",
                .playingReportInterval = Seconds{20},
                .idleReportInterval = Seconds{20}};
    }
};

} // namespace mirn
