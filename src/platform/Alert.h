#pragma once

#include <string>
#include <vector>

namespace mirn {

// A modal question or notice: the message, its informative text and the buttons, the first one
// confirming. Running it answers the index of the button chosen (-1 when dismissed otherwise).
struct Alert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
};

} // namespace mirn
