#pragma once
// Text files as both programs read and write them: the byte-order mark decides the encoding,
// any line end ends a line, and a file is only ever replaced whole, atomically.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// True when aText starts with a UTF-8, UTF-16LE or UTF-16BE byte-order mark.
bool StartsWithBom(std::string_view aText);

// UTF-8 text from file bytes: a UTF-8 mark is dropped, a UTF-16 mark (either order) makes
// the rest UTF-16, anything else is taken as UTF-8 already. A UTF-16 unit that does not
// decode becomes U+FFFD, so content never makes decoding fail.
std::string DecodeText(std::string_view aBytes);

// The lines of aText: LF, CR LF and a lone CR each end one; a last line without an end
// counts, an end at the very end adds no empty line. The views point into aText.
std::vector<std::string_view> SplitLines(std::string_view aText);

// The whole content of a regular file. False when the file (or a folder on its path) does
// not exist; any other failure, or anything but a regular file there, raises Exception. A
// FIFO at the path never blocks the call.
bool ReadWholeFile(const std::string& aPath, std::string& aContent);

// Replaces aPath by a file holding aContent: a temporary file in the same folder (mkstemp),
// fsync, rename over the old file. The old file's mode (and, where permitted, owner) is kept;
// a new file gets aNewFileMode less the umask. A symlink at aPath is written through. Any
// failure raises Exception and leaves the old file as it was and no temporary file.
// aFixedMode, when given, is the mode of the result whatever the umask and the old file's mode.
void ReplaceFileAtomically(const std::string& aPath, std::string_view aContent, mode_t aNewFileMode,
                           std::optional<mode_t> aFixedMode = std::nullopt);
