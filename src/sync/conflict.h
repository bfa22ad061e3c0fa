// A contact changed on two devices before either synced, settled for
// vdirsyncer's conflict_resolution command: both versions stay. vdirsyncer
// hands over the two versions' files and takes back what they then hold,
// which must be the same; the first version (a's) is set aside as a card of
// its own in the vdir, under a new UID, and both files are given the second
// version (b's), which stays the contact. The card set aside names the
// contact it came from in X-ROLVEX-CONFLICT, so that the sync that brings
// it into a book names the conflict.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vdirsync {

// The property that marks a card set aside; its value is the contact's UID.
inline constexpr std::string_view kConflictProperty = "X-ROLVEX-CONFLICT";

// A random UUID (RFC 4122 version 4) from the system's random source.
std::string randomUuid();

// card's bytes with its UID replaced by uid (added when it has none) and
// X-ROLVEX-CONFLICT:of before END:VCARD (in place of one it had); every
// other line byte for byte, in the card's own line ends. None when it is
// not a vCard (no END:VCARD).
std::optional<std::string> setAsideCopy(std::string_view card, const std::string& uid, const std::string& of);

// The UID named by a card's X-ROLVEX-CONFLICT, when it has one.
std::optional<std::string> conflictOf(std::string_view card);

struct Resolution {
    std::string contact;        // its UID
    std::string copy;           // the path of the card set aside
    bool alreadyThere = false;  // an earlier call with the same versions set it aside
};

// Settles the conflict between the card files a and b (vdirsyncer's two
// temporary files): a's version goes into the vdir dir as a new card, then
// a's file is given b's bytes. dir is the collection's folder, or a folder
// of collections (vdirsyncer's filesystem path), in which case the card goes
// into the collection that holds the contact. A second call for the same
// versions (a sync that failed after the first) sets nothing aside again.
// Throws storage::FileError; nothing is changed in a's file unless the copy
// is in place.
Resolution keepBoth(const std::string& dir, const std::string& a, const std::string& b);

}  // namespace vdirsync
