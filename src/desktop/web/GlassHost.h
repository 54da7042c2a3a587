#pragma once

#include "platform/Json.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirn {

struct GlassRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const GlassRect&) const = default;
};

struct GlassCutout {
    GlassRect rect;
    double cornerRadius = 0;
    bool operator==(const GlassCutout&) const = default;
};

struct GlassColour {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const GlassColour&) const = default;
};

// A checked "glass-layout" message: each named surface's rectangle clipped to the host, the
// surfaces lying wholly outside it left out.
using GlassLayout = std::map<std::string, GlassRect>;

// The glass panels laid under named regions of the page ("sidebar", "toolbar", "dock",
// "settings"), with the painted paper behind them. Where the desktop has no native glass there
// are no panels: the host stays hidden and refuses every layout, but keeps its paper, shade and
// readability colours current so it is ready when shown.
class GlassHost {
public:
    explicit GlassHost(bool nativeGlass, bool reduceTransparency);

    // The layout message checked against a host of the given size, or nothing when any rule
    // fails.
    static std::optional<GlassLayout> parseLayout(const Json& message, double hostWidth,
                                                  double hostHeight);

    // Applies a layout; false (nothing changed) when it is refused.
    bool receive(const Json& message, double hostWidth, double hostHeight);
    // The page's paper colour (0…1 each).
    void theme(double red, double green, double blue);
    void setTransparency(double percent) { m_transparency = percent; }
    void updateReadability();
    void clear();
    void hide() { m_hidden = true; }
    void setReduceTransparency(bool reduce) { m_reduceTransparency = reduce; }

    bool hidden() const { return m_hidden; }
    bool dark() const { return m_dark; }
    // The shade dims the page behind the settings surface.
    bool shadeShown() const { return m_frames.contains("settings"); }
    double shadeAlpha() const { return m_shadeAlpha; }
    const GlassColour& paper() const { return m_paper; }
    const GlassColour& readabilityColour() const { return m_readability; }
    std::set<std::string> visibleSurfaces() const;
    const GlassLayout& frames() const { return m_frames; }
    // The backdrop leaves the sidebar and every other surface unpainted.
    double sidebarWidth() const;
    std::vector<GlassCutout> cutouts() const;

private:
    bool m_nativeGlass;
    bool m_reduceTransparency;
    bool m_hidden;
    bool m_dark = false;
    double m_shadeAlpha = 0.12;
    GlassColour m_paper{0.95, 0.96, 0.98, 1};
    GlassColour m_readability;
    double m_transparency = 25;
    // The surfaces shown by the last layout and their frames.
    GlassLayout m_frames;
};

} // namespace mirn
