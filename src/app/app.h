// The top of rolvex: the one switch from a step to the command that runs it.
// It knows every command folder, so it stands above them all.
#pragma once

#include "mainscreen/program.h"

namespace app {

// One step.
mainscreen::Next step(mainscreen::Program& p, mainscreen::Next n);
// Runs steps until Exit.
void run(mainscreen::Program& p, mainscreen::Next n);

}  // namespace app
