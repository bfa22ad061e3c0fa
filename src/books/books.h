// Book management: the File menu with Use, List, Create, Purge and Backup.
#pragma once

#include <string>

#include "mainscreen/program.h"

namespace books {

// The File pull-down; its arrows lead to Quit (Left) and Locate (Right).
mainscreen::Next fileMenu(mainscreen::Program& p);

// The entries of the File menu, each drawn over the menu it was chosen from.
mainscreen::Next use(mainscreen::Program& p);
mainscreen::Next list(mainscreen::Program& p);
mainscreen::Next create(mainscreen::Program& p);
mainscreen::Next purge(mainscreen::Program& p);
mainscreen::Next backup(mainscreen::Program& p);

// A book's file name up to its first ".": ADDRESS1.ADR is shown as ADDRESS1.
std::string shownName(const std::string& fileName);

}  // namespace books
