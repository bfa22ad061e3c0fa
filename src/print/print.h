// Printing: the Print command and its four layouts.
#pragma once

#include "mainscreen/program.h"

namespace print {

// The Print pull-down; its arrows lead to Sort (Left) and Install (Right).
mainscreen::Next printMenu(mainscreen::Program& p);

}  // namespace print
