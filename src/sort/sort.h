// Ordering: the Sort menu and the sort of the active book on one field.
#pragma once

#include "mainscreen/program.h"

namespace sort {

// The Sort pull-down; its arrows lead to Locate (Left) and Print (Right).
mainscreen::Next sortMenu(mainscreen::Program& p);

}  // namespace sort
