// The state of a book's last sync with one folder: for each contact in step,
// its record's number in the book, its card file, and the record and card as
// they were then, so that the next sync tells which side changed what. It
// lives beside the book, where every writer of the book keeps it in step.
#pragma once

#include "storage/storage.h"

namespace vdirsync {

using Pair = storage::SyncPair;
using State = storage::SyncState;
using storage::hashOf;

}  // namespace vdirsync
