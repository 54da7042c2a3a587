// Must not compile: the GTK backend sees the panel content interface, not the lyrics layer.
#include "lyrics/DesktopLyricsView.h"
