// The book a command names: the folder as given, the name by Create's rules.
#include <dirent.h>
#include <iterator>
#include <set>

#include "console/cp437.h"
#include "interchange/interchange.h"

namespace interchange {

namespace {

bool hasAdrExtension(const std::string& name) {
    return name.size() > 4 && storage::upper(name.substr(name.size() - 4)) == ".ADR";
}

}  // namespace

bool bookPath(const std::string& argument, BookPath& book, std::string& why) {
    const auto slash = argument.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : argument.substr(0, slash + 1);
    const std::string last = argument.substr(folder.size());
    if (last.empty()) {
        why = "no book name";
        return false;
    }
    // The entries of the folder whose names differ from the last part only in
    // letter case, with the extension the rules would add.
    const bool noExtension = last.find('.') == std::string::npos;
    const std::string wanted = storage::upper(last) + (noExtension ? ".ADR" : "");
    std::set<std::string> sameName;
    bool exact = false;
    if (DIR* directory = opendir(folder.empty() ? "." : folder.c_str())) {
        while (const dirent* entry = readdir(directory)) {
            if (storage::upper(entry->d_name) == wanted) sameName.insert(entry->d_name);
            if (last == entry->d_name) exact = true;
        }
        closedir(directory);
    }
    book.folder = folder;
    // A book that is there under the very name given, as rolvex lists it.
    if (exact && hasAdrExtension(last)) {
        book.name = last;
        return true;
    }
    // Create's prompt takes the printable ASCII characters, and so does this.
    for (char c : last) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            why = "a book name of printable ASCII characters only";
            return false;
        }
    }
    const auto dot = last.find('.');
    if (dot != std::string::npos && last.find('.', dot + 1) != std::string::npos) {
        why = "a book name has one dot at most";
        return false;
    }
    if (dot != std::string::npos && (dot == 0 || !hasAdrExtension(last))) {
        why = "a book is a name with the extension .adr";
        return false;
    }
    const std::string name = noExtension ? storage::upper(last) + ".ADR" : last;
    // As Create and Use see the folder: a name in another letter case is the
    // book of that name.
    if (sameName.empty() || sameName.count(name) > 0) {
        book.name = name;
        return true;
    }
    if (sameName.size() > 1) {
        why = "names both " + console::printableName(*sameName.begin()) + " and " +
              console::printableName(*std::next(sameName.begin())) + "; give one of them exactly";
        return false;
    }
    book.name = *sameName.begin();
    return true;
}

}  // namespace interchange
