// The open book kept in step with its vdir collection while rolvex runs
// (ROLVEX_VDIR): the merge of rolvex-book sync (sync/) run on the book rolvex
// holds open and locked, once the first screen is out, after every change
// that reaches the book and at Quit. Nothing shows while all is well.
#pragma once

#include <string>

#include "mainscreen/program.h"

namespace booksync {

// A book's collection in the vdir folder: its name without extension, in
// lower case ("HOME.ADR" is "home"); "" for a name that gives none.
std::string collectionOf(const std::string& book);

// The sync, then the step the change handed over (p.vdirSync.after).
mainscreen::Next syncBook(mainscreen::Program& p);

}  // namespace booksync
