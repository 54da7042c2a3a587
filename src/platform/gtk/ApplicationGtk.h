#pragma once

#include "platform/Application.h"

#include <string>

namespace mirn {

// The session's Wayland compositor (WAYLAND_DISPLAY) offers layer surfaces.
bool waylandOffersLayerShell();

// The application object on GTK's main loop. SIGINT and SIGTERM ask for termination the same
// way the menu's quit does.
class ApplicationGtk final : public Application {
public:
    // Answers false when no display can be opened. Without `usesOpenGL` GDK never sets up
    // OpenGL: probing GL visuals loads the GL driver stack (Mesa with LLVM, about 10 MB of private
    // memory) into a program that draws only with cairo.
    static bool initialize(int& argc, char**& argv, bool usesOpenGL);
    // The product's name for the desktop and for assistive technology, where GTK would otherwise
    // name the application after its program file. After initialize.
    static void setDisplayName(const std::string& name);

    // Runs the event loop until termination completes; the delegate outlives the call. When an
    // instance with `identifier` already runs, hands it the links in `argv` and returns.
    int run(ApplicationDelegate& delegate, const std::string& identifier, int argc, char** argv);

    void terminate() override;
    void replyToApplicationShouldTerminate(bool shouldTerminate) override;

    // Main-loop callbacks, public for the file's signal handlers.
    static int finishLaunching(void* self);
    static void activated(struct _GApplication* application, void* self);

private:
    void finish();

    ApplicationDelegate* m_delegate = nullptr;
    struct _GApplication* m_application = nullptr;
    bool m_terminationPending = false;
    bool m_finished = false;
    bool m_launched = false;
};

} // namespace mirn
