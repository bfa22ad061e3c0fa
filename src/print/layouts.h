// The four layouts of the Print command, one copy per call.
#pragma once

#include <string>
#include <vector>

#include "mainscreen/program.h"
#include "print/printer_channel.h"

namespace print {

// The pocket book's page table: 12 lines a page, built from the records that
// pass the mask; the page count follows lastRecord.
struct PageTable {
    int pages = 0;
    std::vector<std::string> lines;  // page p, line k (from 1) at (p - 1) * 12 + k - 1
    const std::string& line(int page, int k) const { return lines[(page - 1) * 12 + (k - 1)]; }
};

// What a layout prints with: the program (book, book list, PrintOptions), the
// channel and today's date as mm-dd-yyyy.
struct LayoutRun {
    mainscreen::Program& p;
    PrinterChannel& out;
    std::string date;
    const PageTable& pages;
};

// "mm-dd-yyyy".
std::string dateText(const console::Date& date);
// The pocket book's line for one record: name, periods, phone.
std::string pocketEntry(const storage::AddressRecord& record);
PageTable buildPageTable(mainscreen::Program& p);

void printBookListing(LayoutRun& run);
void printPocketBook(LayoutRun& run);
void printLabels(LayoutRun& run);
void printSingleRecord(LayoutRun& run);

}  // namespace print
