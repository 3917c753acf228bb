#pragma once
// What the scheme engine needs to know about the user and the program to place its files:
// the home folder, the program's name and the desktop's documents folder.
#include <string>

// HOME when it is an absolute path, else (unset, empty or relative) the home directory of the
// user's account entry; empty when neither gives one.
std::string HomeFolder();

// The program's invocation path (argv[0]). main sets it; until then it is the one the C
// library recorded at start-up. Tests set "RD6L".
void SetProgramPath(const std::string& aPath);
// The last path element of the invocation path ("RD6L").
std::string ProgramName();
// ProgramName without its extension.
std::string ProgramBaseName();

// The desktop's documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs in XDG_CONFIG_HOME (when
// that is an absolute path) or else in <home>/.config, quotes removed and a leading "$HOME"
// replaced by the home folder; empty when the file or the entry is missing.
std::string DocumentsFolder();

// Creates aFolder with every missing parent. False, and nothing raised, when that fails.
bool ForceDirectories(const std::string& aFolder);
