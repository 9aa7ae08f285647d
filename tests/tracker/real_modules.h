// Real tracker modules for the tests: the development set under
// ../shared/modules (when it exists) and the module sets of two Debian data
// packages, fetched once into .cache/modules (never installed). Facts about
// each file come from openmpt123 --info when that tool is installed.
#pragma once
#include <string>
#include <vector>

struct real_module {
    std::string path;
    std::string name;  // file name
};

struct openmpt_info {
    bool ok = false;
    std::string type;   // "mod", "stk", "xm", ...
    std::string title;
    int channels = 0;
    int samples = 0;
    int instruments = 0;
    int orders = 0;
    double duration = 0;  // seconds
};

// Every real module found, in a fixed order: the development set first,
// then tecnoballz-data, then pingus-data. Empty when none can be had.
const std::vector<real_module>& real_modules();
// Why real_modules() is empty or short, for the skip message.
std::string real_modules_note();
// openmpt123's facts about a file (ok false without the tool).
openmpt_info openmpt_facts(const std::string& path);
// The repository root.
std::string repo_root_dir();
// Output of a shell command, trailing newlines removed.
std::string run_command(const std::string& cmd);
