#pragma once

// Runs the built command-line tools (build/bin) from tests and collects their
// exit status and output.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace toolrun
{
const std::string packTool = std::string (TOLVEK_BINARY_DIR) + "/bin/tolvek-pack";
const std::string infoTool = std::string (TOLVEK_BINARY_DIR) + "/bin/tolvek-info";

struct ToolRun
{
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string readText (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool exists (const std::string& path)
{
    struct stat info;
    return ::stat (path.c_str(), &info) == 0;
}

// Runs a tool with arguments (quote paths with spaces yourself); output goes
// through two files in `folder`.
inline ToolRun runTool (const std::string& folder, const std::string& tool, const std::string& arguments)
{
    ToolRun run;
    const std::string out = folder + "/stdout.txt", err = folder + "/stderr.txt";
    const std::string command = tool + " " + arguments + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system (command.c_str());
    run.status = WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
    run.out = readText (out);
    run.err = readText (err);
    std::remove (out.c_str());
    std::remove (err.c_str());
    return run;
}
} // namespace toolrun
