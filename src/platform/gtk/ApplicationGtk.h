#pragma once

#include "platform/Application.h"

namespace mirn {

// The application object on GTK's main loop. SIGINT and SIGTERM ask for termination the same
// way the menu's quit does.
class ApplicationGtk final : public Application {
public:
    // Answers false when no display can be opened.
    static bool initialize(int& argc, char**& argv);

    // Runs the event loop until termination completes; the delegate outlives the call.
    int run(ApplicationDelegate& delegate);

    void terminate() override;
    void replyToApplicationShouldTerminate(bool shouldTerminate) override;

private:
    void finish();

    ApplicationDelegate* m_delegate = nullptr;
    bool m_terminationPending = false;
    bool m_finished = false;
};

} // namespace mirn
