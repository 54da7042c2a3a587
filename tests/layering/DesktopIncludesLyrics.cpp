// Must not compile: the downloads do not name the lyrics layer, so they cannot reach it through
// the layers they do name.
#include "lyrics/MenuLyricTimeline.h"
