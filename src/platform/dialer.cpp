// The dialer that stands for the modem: ROLVEX_DIALER, a command whose words
// are taken apart here, as a shell would, so that no shell ever sees the
// number.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

constexpr const char* kDialerSetting = "ROLVEX_DIALER";
constexpr std::string_view kNumberMark = "%n";
constexpr std::string_view kBlanks = " \t\n";

// The number as a dialer takes it: what a phone's keypad has, and the pause.
std::string dialable(std::string_view number) {
    std::string out;
    for (char c : number) {
        if ((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == ',') out += c;
    }
    return out;
}

// The words of text as the shell splits them, with quotes and backslashes
// taken away and nothing expanded. False at an unfinished quote.
bool splitWords(std::string_view text, std::vector<std::string>& words, std::string& reason) {
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (kBlanks.find(c) != std::string_view::npos) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            // A backslash before a line end joins the lines.
            if (i + 1 < text.size() && text[i + 1] != '\n') word += text[i + 1];
            ++i;
        } else if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) {
                reason = "a quote (') is not closed";
                return false;
            }
            word.append(text.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                // Inside double quotes a backslash keeps only these for themselves.
                if (text[j] == '\\' && j + 1 < text.size() &&
                    std::string_view("$`\"\\\n").find(text[j + 1]) != std::string_view::npos) {
                    if (text[j + 1] != '\n') word += text[j + 1];
                    ++j;
                } else {
                    word += text[j];
                }
            }
            if (j >= text.size()) {
                reason = "a quote (\") is not closed";
                return false;
            }
            i = j;
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(word);
    return true;
}

}  // namespace

std::string dialerSetting() {
    const char* value = std::getenv(kDialerSetting);
    return value != nullptr ? value : "";
}

bool dialerArguments(const std::string& setting, std::string_view number, std::vector<std::string>& words,
                     std::string& reason) {
    words.clear();
    if (!splitWords(setting, words, reason)) return false;
    if (words.empty()) {
        reason = "no command is given";
        return false;
    }
    const std::string digits = dialable(number);
    bool marked = false;
    for (std::string& word : words) {
        for (std::size_t at = word.find(kNumberMark); at != std::string::npos;
             at = word.find(kNumberMark, at + digits.size())) {
            word.replace(at, kNumberMark.size(), digits);
            marked = true;
        }
    }
    if (!marked) words.push_back(digits);
    return true;
}

}  // namespace platform
