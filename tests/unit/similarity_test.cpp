// The sound-alike key: every case where it departs from plain Soundex decides
// which records a sound-alike search finds.
#include <gtest/gtest.h>

#include "search/similarity.h"

namespace {

struct Case {
    const char* text;
    const char* code;
};

TEST(SimilarityCode, KnownNamesGiveTheirCodes) {
    const Case cases[] = {
        {"Adams", "A352"},
        {"Smith", "S53"},
        {"Smythe", "S53"},
        {"Schmidt", "S253"},         // second letter of the first letter's class is written
        {"Smith, John", "S53J5"},    // the letter after a blank stays uncoded
        {"Smith, Lee", "S53L"},
        {"Lloyd", "L43"},
        {"Lee", "L"},
        {"O'Brien", "O165"},
        {"Dr. Zhivago", "D6Z12"},
        {"Anne-Marie", "A56"},
        {"Tymczak", "T52"},          // silent letters do not separate equal digits
        {"Honeyman", "H5"},
        {"Pfister", "P1236"},
        {"Mc Donald", "M2D543"},
        {"McDonald", "M23543"},
        {"3M Company", "35C515"},    // digits are written as they are
        {"Ann  Lee", "A5 4"},        // the blank after a blank is itself written
        {"", " "},
        {"     ", " "},
        {"smith", "S53"},            // lower case codes as upper case
        {"R2D2", "R232"},            // digits collapse like class digits
        {"B-52", "B52"},
        {"Smith                    ", "S53"},  // trailing blanks of a stored field
        {" SMITH", " 253"},          // a leading blank is the first character
        {"A0B", "A1"},               // a digit zero is never written
        {"Eye Eye", "E"},            // a word start equal to the last written is not repeated
        {"Ab #", "A1#"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(search::similarityCode(c.text), c.code) << "text '" << c.text << "'";
    }
}

TEST(SimilarityCode, BytesOutsideTheLettersPassUncoded) {
    // Accented letters of the PC character set are not letters a to z.
    EXPECT_EQ(search::similarityCode("M\x81ller"), "M\x81" "46");
    EXPECT_EQ(search::similarityCode("\x8e" "bc"), "\x8e" "12");
}

}  // namespace
