// Must not compile: platform interfaces never see their backends.
#include "platform/gtk/ApplicationGtk.h"
