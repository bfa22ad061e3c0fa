// The files a run of rolvex changes, each with the states it passes through in
// order, looked at after every kill point of support/kill_points.h.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/kill_points.h"

namespace testsupport {

using FileState = std::optional<std::string>;  // a file's bytes; nullopt: no file
// Per file, its states: the first as found, the last as the run leaves it.
using FileStates = std::map<std::string, std::vector<FileState>>;

FileState stateOf(const std::string& name);
std::string shown(const FileState& state);  // "N bytes" or "no file"

// After kill point at: every file in one of its states, none earlier than a
// kill before left it (reached keeps that, per file), and each in its last
// state when the run got through. Fails the test otherwise.
void expectFilesInTheirStates(const FileStates& states, const KillPoint& at,
                              std::map<std::string, std::size_t>& reached);

// After the runs: a kill point between every two states of each file.
void expectEveryStateSeen(const FileStates& states, int points);

}  // namespace testsupport
