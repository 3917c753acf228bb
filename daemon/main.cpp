// rd6d: one program that is either a command-line client or the service. The command line runs
// first, inside one handler (CommandLineUnit); only a run mode goes on to the service.
#include "CommandLineUnit.h"
#include "ServiceUnit.h"

#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    TServicePaths paths;
    if (const std::optional<int> status = ExecuteCommandLine(std::vector<std::string>(argv + 1, argv + argc), paths))
        return *status;
    return RunService(paths);
}
