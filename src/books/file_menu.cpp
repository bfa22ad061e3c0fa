#include "books/books.h"

namespace books {

mainscreen::Next fileMenu(mainscreen::Program&) { return mainscreen::Next::CommandLoop; }

}  // namespace books
