// Search: Locate, the exact and the sound-alike search of names and codes.
#pragma once

#include "mainscreen/program.h"

namespace search {

// Locate; entered with an arrow (handoverKey) it passes straight on along the ring.
mainscreen::Next locate(mainscreen::Program& p);

}  // namespace search
