/*
 * Compares files on disk with the ordered list of contents each may hold, and remembers across
 * kill points how far each has come. The caller passes the same reached map every time, which is
 * what reveals a step backwards.
 */
#include "support/file_states.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "support/files.h"

namespace testsupport {

FileState stateOf(const std::string& name) { return fileExists(name) ? FileState(readFile(name)) : std::nullopt; }

std::string shown(const FileState& state) { return state ? std::to_string(state->size()) + " bytes" : "no file"; }

void expectFilesInTheirStates(const FileStates& states, const KillPoint& at,
                              std::map<std::string, std::size_t>& reached) {
    for (const auto& [name, sequence] : states) {
        const FileState now = stateOf(name);
        const auto found = std::find(sequence.begin(), sequence.end(), now);
        // ASSERT_NE leaves the function, so the index below is computed only from a state that was
        // found.
        ASSERT_NE(found, sequence.end()) << name << " holds " << shown(now) << ", none of its states; "
                                         << at.describe();
        const auto index = static_cast<std::size_t>(found - sequence.begin());
        // A name not yet in reached starts at 0, the state as found.
        EXPECT_GE(index, reached[name]) << name << " went back to an earlier state; " << at.describe();
        reached[name] = index;
        if (!at.killed) {
            EXPECT_EQ(index, sequence.size() - 1) << name << " as the run left it";
        }
    }
}

// Three states need at least two kill points between them.
void expectEveryStateSeen(const FileStates& states, int points) {
    for (const auto& [name, sequence] : states)
        EXPECT_GE(points, static_cast<int>(sequence.size()) - 1) << name << ": a state no kill saw";
}

}  // namespace testsupport
