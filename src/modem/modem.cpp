/*
 * Both entry points leave the program untouched and lead back to the command loop.
 */
#include "modem/modem.h"

namespace modem {

mainscreen::Next dial(mainscreen::Program&) { return mainscreen::Next::CommandLoop; }
mainscreen::Next installMenu(mainscreen::Program&) { return mainscreen::Next::CommandLoop; }

}  // namespace modem
