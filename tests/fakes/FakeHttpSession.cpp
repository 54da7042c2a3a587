/*
 * Backs the fake session: each request becomes a shared Exchange kept in the order it was made,
 * and the task handed back holds only a weak pointer to it. Every answer, whether complete,
 * completeRaw, fail or a cancel, goes through finish(). finish() marks the exchange done and posts
 * its completion on the main queue, so the caller sees the answer only when the test runs that
 * queue.
 */
#include "fakes/FakeHttpSession.h"

namespace mirn::testing {

namespace {
class FakeTask final : public HttpTask {
public:
    FakeTask(std::weak_ptr<FakeHttpSession::Exchange> exchange, FakeHttpSession& session,
             std::uint64_t identifier)
        : m_exchange(std::move(exchange)), m_session(session), m_identifier(identifier) {}
    void cancel() override {
        if (auto exchange = m_exchange.lock())
            m_session.fail(exchange, httperror::cancelled);
    }
    std::uint64_t identifier() const override { return m_identifier; }

private:
    std::weak_ptr<FakeHttpSession::Exchange> m_exchange;
    FakeHttpSession& m_session;
    std::uint64_t m_identifier;
};
} // namespace

std::shared_ptr<HttpTask> FakeHttpSession::dataTask(HttpRequest request,
                                                    HttpCompletion completion) {
    auto exchange = std::make_shared<Exchange>(Exchange{std::move(request), std::move(completion)});
    m_exchanges.push_back(exchange);
    // The identifier is the count after the push, so tasks are numbered 1, 2, 3 in the order they
    // were made.
    return std::make_shared<FakeTask>(exchange, *this, m_exchanges.size());
}

std::shared_ptr<HttpTask> FakeHttpSession::fileTask(HttpRequest request,
                                                    HttpResponseDecision decision, HttpProgress,
                                                    HttpCompletion completion) {
    auto task = dataTask(std::move(request), std::move(completion));
    // back() is the exchange that dataTask() has just pushed.
    m_exchanges.back()->decision = std::move(decision);
    return task;
}

void FakeHttpSession::respond(const std::shared_ptr<Exchange>& exchange, HttpResponse response) {
    std::weak_ptr<Exchange> weak = exchange;
    // The answer callback keeps only a weak pointer, so calling it after the exchange is gone does
    // nothing; it sets the outer optional, so a test can tell an answer of no file from no answer
    // at all.
    exchange->decision(response, [weak](std::optional<std::filesystem::path> file) {
        if (auto answered = weak.lock())
            answered->file = std::move(file);
    });
}

void FakeHttpSession::invalidateAndCancel() {
    // finish() skips exchanges already done, so only open ones get the cancellation, and their
    // completions are posted rather than run here.
    for (const auto& exchange : m_exchanges)
        fail(exchange, httperror::cancelled);
}

std::shared_ptr<FakeHttpSession::Exchange> FakeHttpSession::open(std::string_view urlPart) const {
    // The first match in creation order that is still open.
    for (const auto& exchange : m_exchanges)
        if (!exchange->done && exchange->request.url.find(urlPart) != std::string::npos)
            return exchange;
    return nullptr;
}

std::vector<std::shared_ptr<FakeHttpSession::Exchange>>
FakeHttpSession::sent(std::string_view urlPart) const {
    std::vector<std::shared_ptr<Exchange>> found;
    for (const auto& exchange : m_exchanges)
        if (exchange->request.url.find(urlPart) != std::string::npos)
            found.push_back(exchange);
    return found;
}

void FakeHttpSession::complete(const std::shared_ptr<Exchange>& exchange, int status,
                               const Json& body, std::vector<HttpHeader> headers) {
    HttpResult result;
    // The response carries the request's URL as its own.
    result.response = HttpResponse{status, exchange->request.url, std::move(headers), -1};
    // A null body becomes an empty string rather than the text "null".
    result.body = body.is_null() ? std::string() : body.dump();
    finish(exchange, std::move(result));
}

void FakeHttpSession::completeRaw(const std::shared_ptr<Exchange>& exchange, int status,
                                  std::string body) {
    HttpResult result;
    result.response = HttpResponse{status, exchange->request.url, {}, -1};
    result.body = std::move(body);
    finish(exchange, std::move(result));
}

void FakeHttpSession::fail(const std::shared_ptr<Exchange>& exchange, int code) {
    HttpResult result;
    result.error = HttpError{code, describeHttpError(code)};
    finish(exchange, std::move(result));
}

void FakeHttpSession::finish(const std::shared_ptr<Exchange>& exchange, HttpResult result) {
    // A second answer to the same exchange is dropped, and so is a cancel after completion; this
    // keeps each completion to one call.
    if (!exchange || exchange->done)
        return;
    exchange->done = true;
    // The completion is copied into the posted task, so it runs whether or not the exchange is
    // still held.
    m_mainQueue.post(
        [completion = exchange->completion, result = std::move(result)] { completion(result); });
}

} // namespace mirn::testing
