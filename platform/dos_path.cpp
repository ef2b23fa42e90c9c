// DOS paths to Linux paths, case-insensitive lookup and DOS wildcard search.
#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>

#include "platform/ascii.h"

namespace varn {
namespace {

// lstat() does not follow links, so a dangling link counts as existing and its exact spelling is
// kept.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> directoryNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    // A directory that cannot be opened looks the same to callers as an empty one.
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    ::closedir(d);
    // readdir() promises no order. The byte order also settles which name resolveCase() takes when
    // several differ only in case: for "users" it picks "USERS" before "Users".
    std::sort(names.begin(), names.end());
    return names;
}

std::string joinPath(const std::string& dir, std::string_view name) {
    // An empty directory stands for the current one; adding a slash here would turn a relative
    // path into one from the root.
    if (dir.empty()) return std::string(name);
    if (dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

// Matching of one name against one pattern. '?' matches one character, or
// none where the name has reached a dot or its end (so "A??.TXT" finds
// "A.TXT", as DOS did).
bool matchFrom(std::string_view p, std::string_view n) {
    std::size_t pi = 0, ni = 0;
    // The last '*' seen and where its share of the name ends. On a mismatch the star takes one
    // more character and matching resumes just after it. "*.TXT" against "A.B.TXT" fails with the
    // star taking nothing, "A" and "A.", then matches when it takes "A.B".
    std::size_t starP = std::string_view::npos, starN = 0;
    // Runs until both are used up, so "A" does not match "AB", while a '*' at the end of the
    // pattern may still match nothing.
    while (ni < n.size() || pi < p.size()) {
        if (pi < p.size()) {
            char pc = p[pi];
            if (pc == '*') {
                starP = pi++;
                starN = ni;
                continue;
            }
            if (pc == '?') {
                if (ni < n.size() && n[ni] != '.') {
                    ++pi;
                    ++ni;
                    continue;
                }
                if (ni == n.size() || n[ni] == '.') {  // '?' past the end of a part
                    ++pi;
                    continue;
                }
            } else if (ni < n.size() && asciiLower(pc) == asciiLower(n[ni])) {
                ++pi;
                ++ni;
                continue;
            }
        }
        // Every retry moves starN forward, and none is left once the star has taken the whole
        // name, so the loop ends.
        if (starP != std::string_view::npos && starN < n.size()) {
            pi = starP + 1;
            ni = ++starN;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

PathResult translateDosPath(std::string_view dosPath) {
    PathResult r;
    // The system calls take C strings and would stop at the NUL, opening a different path from the
    // one given.
    if (dosPath.find('\0') != std::string_view::npos) {
        r.error = "Path contains a NUL byte";
        return r;
    }
    std::string p(dosPath);
    std::replace(p.begin(), p.end(), '\\', '/');
    // With VARN_DRIVE_C set to "/dos/c/", "c:\varn\main" becomes "/dos/c/varn/main": the letter is
    // raised for the variable's name, and the extra slashes at the join are dropped.
    if (p.size() >= 2 && p[1] == ':' && isAsciiLetter(p[0])) {
        char drive = asciiUpper(p[0]);
        std::string var = std::string("VARN_DRIVE_") + drive;
        const char* root = std::getenv(var.c_str());
        // An empty variable is refused like an unset one; as a root it would make the path
        // relative to the current directory.
        if (!root || !*root) {
            r.error = std::string("Drive ") + drive + ": has no mapping: set " + var;
            return r;
        }
        std::string rest = p.substr(2);
        std::size_t skip = rest.find_first_not_of('/');
        // "C:USERS" and "C:\USERS" come out the same: there is no current directory per drive.
        rest = skip == std::string::npos ? std::string() : rest.substr(skip);
        std::string base = root;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        p = rest.empty() ? base : joinPath(base, rest);
    }
    r.path = p;
    return r;
}

std::string resolveCase(const std::string& linuxPath) {
    // An exact match of the whole path needs no directory reading.
    if (linuxPath.empty() || exists(linuxPath)) return linuxPath;
    std::string out = linuxPath[0] == '/' ? "/" : "";
    std::size_t pos = 0;
    bool missing = false;  // once a component is missing, the rest keep their spelling
    while (pos < linuxPath.size()) {
        std::size_t slash = linuxPath.find('/', pos);
        std::size_t end = slash == std::string::npos ? linuxPath.size() : slash;
        std::string_view comp(linuxPath.data() + pos, end - pos);
        pos = end + 1;
        if (comp.empty()) continue;
        std::string candidate = joinPath(out, comp);
        // The directory is read only when the exact spelling is absent. After a missing component
        // there is nothing to search, so the rest is simply appended.
        if (!missing && comp != "." && comp != ".." && !exists(candidate)) {
            bool found = false;
            for (const std::string& name : directoryNames(out)) {
                if (equalIgnoringCase(name, comp)) {
                    candidate = joinPath(out, name);
                    found = true;
                    break;
                }
            }
            missing = !found;
        }
        out = candidate;
    }
    // Splitting into components loses a trailing slash, so it is put back.
    if (linuxPath.back() == '/' && !out.empty() && out.back() != '/') out += '/';
    return out;
}

PathResult resolveDosPath(std::string_view dosPath) {
    PathResult r = translateDosPath(dosPath);
    if (r.ok()) r.path = resolveCase(r.path);
    return r;
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
    if (matchFrom(pattern, name)) return true;
    // A name without an extension matches as if it ended in a dot, so "*.*"
    // finds every name and "*." finds the names without an extension.
    if (name.find('.') == std::string_view::npos) {
        std::string dotted = std::string(name) + ".";
        return matchFrom(pattern, dotted);
    }
    return false;
}

std::vector<std::string> findFiles(std::string_view pattern) {
    std::vector<std::string> out;
    PathResult t = translateDosPath(pattern);
    if (!t.ok() || t.path.empty()) return out;
    std::size_t slash = t.path.rfind('/');
    // For "/X.TXT" the directory must stay "/", since an empty one would mean the current
    // directory.
    std::string dir = slash == std::string::npos ? "" : t.path.substr(0, slash == 0 ? 1 : slash);
    std::string wild = slash == std::string::npos ? t.path : t.path.substr(slash + 1);
    if (wild.empty()) return out;
    dir = resolveCase(dir);
    for (const std::string& name : directoryNames(dir)) {
        if (!wildcardMatch(wild, name)) continue;
        struct stat st {};
        std::string full = joinPath(dir, name);
        // stat() follows links: a link to a file is listed, a dangling one is not.
        if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;  // files only, as find-first
        out.push_back(name);
    }
    return out;
}

std::int64_t freeDiskSpace(const std::string& path) {
    std::string p = path.empty() ? "." : path;
    for (;;) {
        struct statvfs vs {};
        if (::statvfs(p.c_str(), &vs) == 0)
            return static_cast<std::int64_t>(vs.f_bavail) * static_cast<std::int64_t>(vs.f_frsize);
        // A file not created yet: ask for the directory it will be in.
        std::size_t slash = p.find_last_of('/');
        // Each failure moves one directory up: "/data/new.dat" tries "/data", then "/";
        // "new/f.dat" tries "new", then ".". A failure at "/" or "." ends the loop with -1.
        if (slash == std::string::npos) {
            if (p == ".") return -1;
            p = ".";
        } else if (slash == 0) {
            if (p == "/") return -1;
            p = "/";
        } else {
            p.resize(slash);
        }
    }
}

bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        std::string resolved = resolveCase(path);
        // An unchanged path has already failed, so it is not tried again.
        if (resolved == path || ::stat(resolved.c_str(), &st) != 0) return false;
    }
    // Anything but a directory counts, devices and pipes included.
    return !S_ISDIR(st.st_mode);
}

}  // namespace varn
