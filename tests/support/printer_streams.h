// Printer streams as the Print command's layouts send them, made here from
// records: the book listing and the pocket book, byte for byte (CR LF line
// ends, form feeds, codes 15 and 18 around the pocket book's condensed strips).
#pragma once

#include <string>
#include <vector>

#include "storage/storage.h"

namespace testsupport {

// Records numbered from 1 with every field filled, so that every column shows.
std::vector<storage::AddressRecord> sampleRecords(int count);

// The book listing of the given records, one copy, no mask.
std::string bookListingStream(const std::vector<storage::AddressRecord>& records,
                              const std::string& bookName, const std::string& date);

// The pocket book of the given records, one copy, no mask.
std::string pocketBookStream(const std::vector<storage::AddressRecord>& records,
                             const std::string& bookName, const std::string& date);

// The stream's sheets, split at form feeds, each as its lines without the
// control codes and line ends (the sheet after the last form feed only when
// it holds anything but line ends).
std::vector<std::vector<std::string>> streamSheets(const std::string& stream);

}  // namespace testsupport
