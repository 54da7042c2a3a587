// Must not compile: the desktop module sees the helper core only as the shell's interface.
#include "app/Helper.h"
