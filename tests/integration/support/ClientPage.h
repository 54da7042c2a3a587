#pragma once

#include <string>

namespace mirn::testing {

// Script expressions and statements that drive the client page as its user would.

// Holds while the page shows its sign-in form.
inline constexpr const char* signInFormShown = "document.querySelector('form.signin')";

// Fills in the sign-in form and submits it.
inline std::string signInScript(const std::string& account, const std::string& password) {
    return "const form = document.querySelector('form.signin');"
           "form.account.value = '" +
           account + "'; form.password.value = '" + password + "'; form.requestSubmit();";
}

} // namespace mirn::testing
