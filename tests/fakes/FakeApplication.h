/*
 * Drives a delegate through termination: terminate() asks it and records each reply, ending at
 * once on now, while a deferred answer arrives later through replyToApplicationShouldTerminate().
 */
#pragma once

#include "platform/Application.h"

#include <vector>

namespace mirn::testing {

// The application object's termination handshake, without an event loop.
class FakeApplication final : public Application {
public:
    void terminate() override {
        if (terminated || !delegate)
            return;
        auto reply = delegate->applicationShouldTerminate();
        replies.push_back(reply);
        if (reply == TerminateReply::now)
            finish();
    }
    void replyToApplicationShouldTerminate(bool shouldTerminate) override {
        ++deferredReplies;
        if (shouldTerminate)
            finish();
    }

    ApplicationDelegate* delegate = nullptr;
    std::vector<TerminateReply> replies;
    int deferredReplies = 0;
    bool terminated = false;

private:
    // Guarded so applicationWillTerminate reaches the delegate at most once, however many replies
    // say yes.
    void finish() {
        if (terminated)
            return;
        terminated = true;
        delegate->applicationWillTerminate();
    }
};

} // namespace mirn::testing
