#pragma once

#include "platform/HttpSession.h"
#include "platform/MainQueue.h"

#include <memory>

namespace mirn {

class CurlWorker;

// HttpSession on a libcurl multi handle driven by one worker thread. curl never follows a
// redirect itself: each one is put to the configuration's redirect decision on the main queue.
class HttpSessionCurl final : public HttpSession {
public:
    HttpSessionCurl(MainQueue& mainQueue, HttpSessionConfiguration configuration,
                    Clock& clock = systemClock());
    // Stops the worker. Tasks still running are dropped without completing.
    ~HttpSessionCurl() override;

    std::shared_ptr<HttpTask> dataTask(HttpRequest request, HttpCompletion completion) override;
    std::shared_ptr<HttpTask> downloadTask(HttpRequest request, HttpProgress progress,
                                           HttpCompletion completion) override;
    std::shared_ptr<HttpTask> fileTask(HttpRequest request, HttpResponseDecision decision,
                                       HttpProgress progress, HttpCompletion completion) override;
    void invalidateAndCancel() override;

private:
    std::shared_ptr<CurlWorker> m_worker;
};

} // namespace mirn
