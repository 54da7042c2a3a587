// Must not compile: the shell's logic knows its window only by the WebWindow interface.
#include "desktop/webkit/WebWindowGtk.h"
