#include "mainscreen/mainscreen.h"

namespace mainscreen {

Next gotoRecord(Program&) { return Next::CommandLoop; }
Next quit(Program&) { return Next::Exit; }

}  // namespace mainscreen
