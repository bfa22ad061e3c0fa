// Modem: dialling the shown number, and the Install menu of the modem settings.
#pragma once

#include "mainscreen/program.h"

namespace modem {

// Dials the shown record's phone number through the modem.
mainscreen::Next dial(mainscreen::Program& p);
// The Install pull-down; its arrows lead to Print (Left) and Quit (Right).
mainscreen::Next installMenu(mainscreen::Program& p);

}  // namespace modem
