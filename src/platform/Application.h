#pragma once

#include <string>
#include <vector>

namespace mirn {

enum class TerminateReply { now, later, cancel };

// What the application object asks of its delegate. Main thread only.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    virtual TerminateReply applicationShouldTerminate() = 0;
    virtual void applicationWillTerminate() = 0;
    // Links and files handed to the application, as URL strings.
    virtual void applicationOpenUrls(const std::vector<std::string>& urls) = 0;
    // The application was opened again (a second launch, the desktop's app grid), after it had
    // finished launching.
    virtual void applicationActivated() {}
};

// The process's application object: it runs the event loop and owns the termination handshake.
class Application {
public:
    virtual ~Application() = default;
    // Asks the delegate and terminates now, later (after replyToApplicationShouldTerminate) or
    // not at all.
    virtual void terminate() = 0;
    // Answers a termination the delegate deferred.
    virtual void replyToApplicationShouldTerminate(bool shouldTerminate) = 0;
};

} // namespace mirn
