/*
 * Turns the page's glass-layout messages into checked rectangles, clipped to the window, for named
 * surfaces, and keeps the last accepted set. The shell reads that set back as visible surface
 * names, the sidebar's right edge and rounded cutouts. A message is accepted only with version 1,
 * a width and height within 3 of the host's, and at most four surfaces, all from the known list
 * and with finite coordinates. One bad surface rejects the whole message. A theme colour sets the
 * paper, a dark flag and a shade alpha, and the readability colour follows the paper with an alpha
 * taken from the transparency.
 */
#include "desktop/web/GlassHost.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mirn {
namespace {

constexpr std::array<const char*, 4> surfaceNames{"sidebar", "toolbar", "dock", "settings"};
// The message's size must be within this of the host's. With a host width of 1200, 1202.5 passes
// and 1203.5 fails.
constexpr double sizeTolerance = 3;
// Any coordinate or size larger than this in magnitude rejects the surface.
constexpr double largestCoordinate = 20000;

// Dock and settings cutouts get rounded corners; sidebar and toolbar get square ones.
double cornerRadius(const std::string& surface) {
    if (surface == "dock")
        return 28;
    if (surface == "settings")
        return 22;
    return 0;
}

// Returns the key's number when it is present and finite; NaN, infinities, non-numbers and a
// missing key give nothing.
std::optional<double> finiteNumber(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return std::nullopt;
    double value = found->get<double>();
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

bool matchesHost(const Json& message, const char* key, double hostSize) {
    auto value = finiteNumber(message, key);
    return value && *value > 0 && std::fabs(*value - hostSize) <= sizeTolerance;
}

std::optional<GlassRect> surfaceRect(const Json& surface) {
    // Exactly four keys are required, so an extra or a missing field rejects the surface, as do
    // zero or negative sizes below.
    if (!surface.is_object() || surface.size() != 4)
        return std::nullopt;
    std::array<double, 4> values{};
    std::array<const char*, 4> keys{"x", "y", "width", "height"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto value = finiteNumber(surface, keys[i]);
        if (!value || std::fabs(*value) > largestCoordinate)
            return std::nullopt;
        values[i] = *value;
    }
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return GlassRect{values[0], values[1], values[2], values[3]};
}

// Clips to the host, so x = -10 with width 100 in an 80-wide host gives x 0 and width 80. A rect
// that ends up empty gives nothing.
std::optional<GlassRect> intersection(const GlassRect& rect, double width, double height) {
    double left = std::max(rect.x, 0.0), top = std::max(rect.y, 0.0);
    double right = std::min(rect.x + rect.width, width);
    double bottom = std::min(rect.y + rect.height, height);
    if (right <= left || bottom <= top)
        return std::nullopt;
    return GlassRect{left, top, right - left, bottom - top};
}

bool knownSurface(const std::string& name) {
    return std::find(surfaceNames.begin(), surfaceNames.end(), name) != surfaceNames.end();
}

} // namespace

GlassHost::GlassHost(bool nativeGlass, bool reduceTransparency)
    : m_nativeGlass(nativeGlass), m_reduceTransparency(reduceTransparency),
      m_hidden(!nativeGlass || reduceTransparency) {
    updateReadability();
}

std::optional<GlassLayout> GlassHost::parseLayout(const Json& message, double hostWidth,
                                                  double hostHeight) {
    // The version must be the integer 1. A version of 1.0 is not an integer and fails.
    auto version = message.is_object() ? message.find("version") : message.end();
    if (!message.is_object() || message.value("action", Json()) != "glass-layout" ||
        version == message.end() || !version->is_number_integer() || *version != 1 ||
        !matchesHost(message, "width", hostWidth) || !matchesHost(message, "height", hostHeight))
        return std::nullopt;
    auto surfaces = message.find("surfaces");
    // A message with no surfaces key or more than four entries is rejected.
    if (surfaces == message.end() || !surfaces->is_object() || surfaces->size() > 4)
        return std::nullopt;
    GlassLayout layout;
    for (const auto& [name, surface] : surfaces->items()) {
        auto rect = knownSurface(name) ? surfaceRect(surface) : std::nullopt;
        if (!rect)
            return std::nullopt;
        // A surface that lies wholly outside the host is left out rather than rejected.
        if (auto clipped = intersection(*rect, hostWidth, hostHeight))
            layout[name] = *clipped;
    }
    return layout;
}

bool GlassHost::receive(const Json& message, double hostWidth, double hostHeight) {
    auto layout = parseLayout(message, hostWidth, hostHeight);
    // A valid layout is still refused while glass is hidden, and the previous frames stay in
    // place.
    if (!layout || !m_nativeGlass || m_reduceTransparency)
        return false;
    m_frames = std::move(*layout);
    return true;
}

std::set<std::string> GlassHost::visibleSurfaces() const {
    std::set<std::string> names;
    for (const auto& [name, rect] : m_frames)
        names.insert(name);
    return names;
}

// Gives the sidebar's right edge (x plus width), or 0 when there is no sidebar frame.
double GlassHost::sidebarWidth() const {
    auto sidebar = m_frames.find("sidebar");
    return sidebar == m_frames.end() ? 0 : sidebar->second.x + sidebar->second.width;
}

// Every surface except the sidebar becomes a cutout with its corner radius.
std::vector<GlassCutout> GlassHost::cutouts() const {
    std::vector<GlassCutout> cutouts;
    for (const auto& [name, rect] : m_frames)
        if (name != "sidebar")
            cutouts.push_back({rect, cornerRadius(name)});
    return cutouts;
}

void GlassHost::theme(double red, double green, double blue) {
    m_paper = {red, green, blue, 1};
    // Uses the Rec. 709 luminance weights. A mid-grey of 0.5 on each channel gives exactly 0.5,
    // which counts as light.
    double luminance = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
    m_dark = luminance < 0.5;
    m_shadeAlpha = m_dark ? 0.3 : 0.12;
    updateReadability();
}

void GlassHost::updateReadability() {
    m_readability = m_paper;
    // m_transparency is read as a percentage; a value of 40 gives an alpha of 0.6.
    m_readability.alpha = 1 - m_transparency / 100;
}

// Dropping the frames empties visibleSurfaces and cutouts and makes sidebarWidth return 0 until a
// new layout is accepted.
void GlassHost::clear() {
    m_frames.clear();
}

} // namespace mirn
