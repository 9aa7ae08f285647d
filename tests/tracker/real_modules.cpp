/*
 * Finds real tracker modules for the tests and asks openmpt123 for facts about them. The list is
 * built once, on first use, from a shared folder beside the repository and from two data packages
 * fetched by a script. A source that cannot be had adds a line to the note in place of an error,
 * so tests can skip with a reason. All outside tools go through run_command(), whose empty result
 * stands for a missing tool or a failure.
 */
#include "tests/tracker/real_modules.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

std::string repo_root_dir() {
    // The suffix is cut by its length and not looked for, so MELODUNE_TEST_DATA must end in
    // /tests/data without a trailing slash.
    std::string d = MELODUNE_TEST_DATA;  // <repo>/tests/data
    return d.substr(0, d.size() - std::string("/tests/data").size());
}

// Returns standard output only; the exit status is not reported, so callers judge by the text. If
// the shell cannot be started the result is empty.
std::string run_command(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

namespace {

void add_dir(std::vector<real_module>& out, const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<real_module> found;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.empty() || n[0] == '.' || n.size() < 4) continue;
        // A name without a dot makes rfind() return npos, and npos + 1 is 0, so the whole name is
        // taken as the extension.
        std::string ext = n.substr(n.rfind('.') + 1);
        // Not modules: the folder's notes, and what a conversion or a
        // reference render may have left beside a module.
        if (ext == "tsv" || ext == "md" || ext == "txt" || ext == "m2m" || ext == "wav" || ext == "mid") continue;
        found.push_back({dir + "/" + n, n});
    }
    closedir(d);
    // readdir() promises no order. Sorting each folder before appending keeps the list the same on
    // every run and the folders in the order they were added.
    std::sort(found.begin(), found.end(), [](const real_module& a, const real_module& b) { return a.name < b.name; });
    out.insert(out.end(), found.begin(), found.end());
}

struct module_sets {
    std::vector<real_module> modules;
    std::string note;
};

const module_sets& sets() {
    // The static is filled on the first call and lives until the program ends, so the reference
    // real_modules() returns stays valid.
    static module_sets s = [] {
        module_sets r;
        const std::string root = repo_root_dir();
        std::string shared = root + "/../shared/modules";
        if (access(shared.c_str(), R_OK) != 0) {
            // A worktree: the folder lies next to the main checkout.
            std::string common = run_command("git -C '" + root + "' rev-parse --path-format=absolute --git-common-dir 2>/dev/null");
            // The command prints the main checkout's .git directory: /src/app/.git leads to
            // /src/shared/modules.
            if (!common.empty()) shared = common + "/../../shared/modules";
        }
        if (access(shared.c_str(), R_OK) == 0)
            add_dir(r.modules, shared);
        else
            r.note += "../shared/modules is not there; ";
        // Tests run as parallel processes: one fetch at a time.
        run_command("mkdir -p " + root + "/.cache");
        const std::string lock = "flock " + root + "/.cache/fetch.lock ";
        for (const char* pkg : {"tecnoballz-data", "pingus-data"}) {
            std::string dir = run_command(lock + root + "/scripts/fetch-modules.sh " + pkg + " " + root +
                                          "/.cache/modules/" + pkg + " 2>/dev/null");
            // The script may print progress before its result, so only the last line is taken as
            // the directory.
            if (!dir.empty() && dir.find('\n') != std::string::npos) dir = dir.substr(dir.rfind('\n') + 1);
            if (dir.empty() || access((dir + "/.complete").c_str(), R_OK) != 0)
                r.note += std::string(pkg) + " could not be fetched; ";
            else
                add_dir(r.modules, dir);
        }
        return r;
    }();
    return s;
}

// Finds a key at the start of a line, which is why the text must begin with a newline;
// openmpt_facts() puts one in front.
std::string field(const std::string& text, const std::string& key) {
    size_t p = text.find("\n" + key);
    if (p == std::string::npos) return "";
    p = text.find(": ", p);
    if (p == std::string::npos) return "";
    size_t e = text.find('\n', p);
    std::string v = text.substr(p + 2, e == std::string::npos ? std::string::npos : e - p - 2);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.pop_back();
    return v;
}

}  // namespace

const std::vector<real_module>& real_modules() { return sets().modules; }
std::string real_modules_note() { return sets().note; }

openmpt_info openmpt_facts(const std::string& path) {
    openmpt_info i;
    if (run_command("command -v openmpt123").empty()) return i;
    std::string out = "\n" + run_command("openmpt123 --info '" + path + "' 2>/dev/null");
    std::string type = field(out, "Type.......");
    // No type line means the file was not opened, and ok stays false. A missing count further down
    // reads as 0.
    if (type.empty()) return i;
    i.ok = true;
    i.type = type.substr(0, type.find(' '));
    i.title = field(out, "Title......");
    i.channels = std::atoi(field(out, "Channels...").c_str());
    i.samples = std::atoi(field(out, "Samples....").c_str());
    i.instruments = std::atoi(field(out, "Instruments").c_str());
    i.orders = std::atoi(field(out, "Orders.....").c_str());
    std::string d = field(out, "Duration...");
    int mm = 0;
    double ss = 0;
    // A duration of 3:05.5 becomes 3 * 60 + 5.5 = 185.5 seconds; other forms leave it at 0.
    if (std::sscanf(d.c_str(), "%d:%lf", &mm, &ss) == 2) i.duration = mm * 60 + ss;
    return i;
}
