// Must not compile: no GTK or WebKit header is visible to the shell's logic.
#include <webkit2/webkit2.h>
