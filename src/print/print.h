// Printing: the Print command and its four layouts.
#pragma once

#include "mainscreen/program.h"

namespace print {

// The Print pull-down; its arrows lead to Sort (Left) and Install (Right).
mainscreen::Next printMenu(mainscreen::Program& p);

// Whether the record in recordBuffer passes the mask of p.print: the mask
// occurs in its name or code, upper-cased at full width. No mask passes all.
bool maskMatches(const mainscreen::Program& p);

}  // namespace print
