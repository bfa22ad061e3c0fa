// Printer streams as the Print command's layouts send them: the whole program
// run on a book, the printer a file, and the stream split back into its sheets.
#pragma once

#include <string>
#include <vector>

#include "storage/storage.h"

namespace testsupport {

// Records numbered from 1 with every field filled, so that every column shows.
std::vector<storage::AddressRecord> sampleRecords(int count);

// The book these records make, as ADDRESS1.ADR, printed with the layout's
// menu key ('B', 'P', 'L', or 'R' for the record shown: the first), one
// copy, no mask, on printer LPT1 set to `printer` (a file or "|command").
// The whole program on HeadlessTerminal, whose date is 03-07-2026, in a
// directory of its own: name files in `printer` by their full path.
void printBook(const std::vector<storage::AddressRecord>& records, char layout,
               const std::string& printer);

// What printBook sends to a printer file, made in a directory of its own.
std::string printedStream(const std::vector<storage::AddressRecord>& records, char layout);

// The stream's sheets, split at form feeds, each as its lines without the
// control codes and line ends (the sheet after the last form feed only when
// it holds anything but line ends).
std::vector<std::vector<std::string>> streamSheets(const std::string& stream);

}  // namespace testsupport
