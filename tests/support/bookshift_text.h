// What bookshift prints before its question, one entry per line, written out
// here on its own so the tests do not take the program's word for it.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

inline const std::vector<std::string> kBookshiftIntroduction = {
    "This program will modify your old Rolvex address (.adr) files to",
    "conform to the new format.",
    "",
    "You should be running this program from a directory which contains",
    "ONLY your old address files along with this program.",
    "",
    "If this is true, you may continue by entering -Y- to the following",
    "question.",
    "",
    "If this IS NOT true, terminate this program now by entering -N- to",
    "the following question.  ",
    "",
    "This program may be executed ONCE and ONLY ONCE.",
    "If you suspect that something may have gone wrong please copy your old",
    "address files over the ones that will be created before attempting to",
    "run this program again.",
    "",
    "Do you wish to continue ?",
};

}  // namespace testsupport
