#pragma once

#include <string>
#include <vector>

namespace mirn {

// What the command line asks the executable to do.
struct RunMode {
    enum class Kind { application, applyUpdate, updateSelfTest, selfTest };
    Kind kind = Kind::application;
    // The self-test option, for selfTest.
    std::string option;
    // The install plan (applyUpdate) or the two input files (updateSelfTest).
    std::vector<std::string> files;

    // `arguments` includes the executable path first.
    static RunMode from(const std::vector<std::string>& arguments);
};

// The self-test options, in the order they are looked for.
const std::vector<std::string>& selfTestOptions();

} // namespace mirn
