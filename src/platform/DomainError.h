#pragma once

#include <stdexcept>
#include <string>

namespace mirn {

// A failure with a domain, a code and one user-visible message.
class DomainError : public std::runtime_error {
public:
    DomainError(std::string domain, int code, const std::string& message)
        : std::runtime_error(message), m_domain(std::move(domain)), m_code(code) {}

    const std::string& domain() const { return m_domain; }
    int code() const { return m_code; }

private:
    std::string m_domain;
    int m_code;
};

} // namespace mirn
