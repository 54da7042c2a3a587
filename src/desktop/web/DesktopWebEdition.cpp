/*
 * Reads once, from the main bundle's info, whether the desktop edition is selected, and caches the
 * answer.
 */
#include "desktop/web/DesktopWeb.h"
#include "platform/Bundle.h"

namespace mirn {

bool DesktopWeb::enabled() {
    static const bool flag = infoSelectsDesktopEdition(Bundle::main().info());
    return flag;
}

} // namespace mirn
