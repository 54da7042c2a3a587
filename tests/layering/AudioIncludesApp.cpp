// Must not compile: the audio layer sits below the helper core.
#include "app/Helper.h"
