#pragma once

namespace mirn {

// The desktop edition's web window. So far only the edition flag lives here.
class DesktopWeb {
public:
    // True only when the application bundle's Info dictionary holds the boolean true under
    // "MirnDesktopApp". Read once, on first use, and kept for the process.
    static bool enabled();
};

} // namespace mirn
