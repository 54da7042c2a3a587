#include "desktop/web/DesktopWeb.h"

#include "platform/Bundle.h"

namespace mirn {

DesktopWeb::DesktopWeb(const DesktopShellServices& services,
                       std::shared_ptr<DesktopShellClient> client)
    : m_services(services), m_client(std::move(client)) {}

bool DesktopWeb::enabled() {
    static const bool flag = infoSelectsDesktopEdition(Bundle::main().info());
    return flag;
}

} // namespace mirn
