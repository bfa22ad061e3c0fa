#include "mainscreen/mainscreen.h"

namespace mainscreen {

Next modify(Program&) { return Next::RefreshMainScreen; }
Next append(Program&) { return Next::RefreshMainScreen; }

}  // namespace mainscreen
