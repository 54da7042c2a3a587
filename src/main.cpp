// Entry point. The run modes grow here as the application does; for now it names the bundle it
// runs from and the edition that bundle selects.
#include "desktop/web/DesktopWeb.h"
#include "platform/Bundle.h"

#include <cstdio>

int main() {
    const auto& bundle = mirn::Bundle::main();
    std::printf("%s · %s edition · %s\n", bundle.identifier().value_or("(no bundle)").c_str(),
                mirn::DesktopWeb::enabled() ? "desktop" : "helper", bundle.url().c_str());
    return 0;
}
