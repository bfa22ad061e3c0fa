#include "search/search.h"

namespace search {

mainscreen::Next locate(mainscreen::Program&) { return mainscreen::Next::CommandLoop; }

}  // namespace search
