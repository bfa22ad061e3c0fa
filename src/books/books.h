// Book management: the File menu with Use, List, Create, Purge and Backup.
#pragma once

#include "mainscreen/program.h"

namespace books {

// The File pull-down; its arrows lead to Quit (Left) and Locate (Right).
mainscreen::Next fileMenu(mainscreen::Program& p);

}  // namespace books
