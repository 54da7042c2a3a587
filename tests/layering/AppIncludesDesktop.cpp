// Must not compile: the helper core knows the desktop shell only by its interface.
#include "desktop/web/DesktopWeb.h"
