/*
 * Stops a child by sending SIGTERM and polling waitpid every 10 ms until `limit` passes, then
 * sends SIGKILL and blocks until the child is reaped.
 */
#include "support/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <thread>

namespace mirn::testing {

int stopChild(pid_t pid, std::chrono::milliseconds limit) {
    ::kill(pid, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // A killed child answers -1 whatever status it left.
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace mirn::testing
