#pragma once
// -s / --status: a live table of the configured ports on the terminal, redrawn every 100 ms from
// the ports' status blocks until SIGINT, SIGTERM or SIGHUP. It stays live: a changed
// configuration file is read again, and a block that shows its port as not served is opened
// again, so a restarted service or a port added later shows. It only reads: the configuration
// file, the service and the converters are left as they are.
//
// Fixed ECMA-48 sequences, no curses and no terminal mode changes. A block's semaphore is held
// only while its 96 bytes are copied (a bounded wait); rows are formatted and written after it
// is posted, so a slow or stalled output never holds up the service.
#include "CommandLineUnit.h"
#include "TRD6ItemUnit.h"

#include <optional>
#include <string>
#include <vector>

// How long the display sleeps between two screens.
inline constexpr int CStatusRefreshMs = 100;

// The CONN column of a served port.
std::string ConnectionText(const TRD6StatusSnapshot& aStatus);
// The header line's cells, without escape sequences or line feed.
std::string FormatStatusHeader();
// A row's cells: of a served port from a copy of its block, of a port that is not served when
// aServed is nullopt. No escape sequences, no line feed.
std::string FormatStatusRow(const TRD6Item& aItem, const std::optional<TRD6StatusSnapshot>& aServed);

// One row of a screen as the display gets it: the cells, or nothing when the block's semaphore
// could not be taken in time while the port is still served (an empty row).
using TStatusRow = std::optional<std::string>;
// A whole screen: clear, home, attributes off, bold header, then each row after attributes off.
std::string FormatStatusScreen(const std::vector<TStatusRow>& aRows);

// -s / --status
[[noreturn]] void StatusCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths);
