#pragma once

#include "platform/HttpSession.h"
#include "platform/Json.h"
#include "platform/MainQueue.h"

#include <memory>
#include <string_view>
#include <vector>

namespace mirn::testing {

// An HTTP session whose answers the test gives: requests stay open until complete() or fail().
// Completions are posted to the main queue like the real session's; a cancelled request
// completes once with the cancellation code.
class FakeHttpSession final : public HttpSession {
public:
    struct Exchange {
        HttpRequest request;
        HttpCompletion completion;
        bool done = false;
        // File tasks: the response decision, and what it answered (see respond()).
        HttpResponseDecision decision;
        std::optional<std::optional<std::filesystem::path>> file;
        Json body() const { return json::objectFrom(request.body.value_or("")); }
        std::string header(std::string_view name) const {
            return findHeader(request.headers, name).value_or("");
        }
    };

    FakeHttpSession(MainQueue& mainQueue, HttpSessionConfiguration configuration)
        : m_mainQueue(mainQueue), m_configuration(std::move(configuration)) {}

    std::shared_ptr<HttpTask> dataTask(HttpRequest request, HttpCompletion completion) override;
    std::shared_ptr<HttpTask> downloadTask(HttpRequest request, HttpProgress,
                                           HttpCompletion completion) override {
        return dataTask(std::move(request), std::move(completion));
    }
    std::shared_ptr<HttpTask> fileTask(HttpRequest request, HttpResponseDecision decision,
                                       HttpProgress, HttpCompletion completion) override;
    void invalidateAndCancel() override;
    // Puts `response` to a file task's decision; its answer lands in the exchange's `file`.
    void respond(const std::shared_ptr<Exchange>& exchange, HttpResponse response);

    // The oldest open request whose URL contains `urlPart`, or null.
    std::shared_ptr<Exchange> open(std::string_view urlPart) const;
    // Every request so far whose URL contains `urlPart`, oldest first.
    std::vector<std::shared_ptr<Exchange>> sent(std::string_view urlPart) const;
    void complete(const std::shared_ptr<Exchange>& exchange, int status, const Json& body,
                  std::vector<HttpHeader> headers = {});
    // Answers with `body` exactly as given, whatever it holds.
    void completeRaw(const std::shared_ptr<Exchange>& exchange, int status, std::string body);
    void fail(const std::shared_ptr<Exchange>& exchange, int code);

    const HttpSessionConfiguration& configuration() const { return m_configuration; }

private:
    void finish(const std::shared_ptr<Exchange>& exchange, HttpResult result);

    MainQueue& m_mainQueue;
    HttpSessionConfiguration m_configuration;
    std::vector<std::shared_ptr<Exchange>> m_exchanges;
};

// A session the test keeps after its user let go of it.
class SharedSession final : public HttpSession {
public:
    explicit SharedSession(std::shared_ptr<FakeHttpSession> session) : m_session(session) {}
    std::shared_ptr<HttpTask> dataTask(HttpRequest request, HttpCompletion completion) override {
        return m_session->dataTask(std::move(request), std::move(completion));
    }
    std::shared_ptr<HttpTask> downloadTask(HttpRequest request, HttpProgress progress,
                                           HttpCompletion completion) override {
        return m_session->downloadTask(std::move(request), std::move(progress),
                                       std::move(completion));
    }
    std::shared_ptr<HttpTask> fileTask(HttpRequest request, HttpResponseDecision decision,
                                       HttpProgress progress, HttpCompletion completion) override {
        return m_session->fileTask(std::move(request), std::move(decision), std::move(progress),
                                   std::move(completion));
    }
    void invalidateAndCancel() override { m_session->invalidateAndCancel(); }

private:
    std::shared_ptr<FakeHttpSession> m_session;
};

} // namespace mirn::testing
