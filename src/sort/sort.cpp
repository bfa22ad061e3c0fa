#include "sort/sort.h"

namespace sort {

mainscreen::Next sortMenu(mainscreen::Program&) { return mainscreen::Next::CommandLoop; }

}  // namespace sort
