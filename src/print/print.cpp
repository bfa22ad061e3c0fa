#include "print/print.h"

namespace print {

mainscreen::Next printMenu(mainscreen::Program&) { return mainscreen::Next::CommandLoop; }

}  // namespace print
