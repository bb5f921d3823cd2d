// The per-user registry file and creation of registered classes.
#include "downloader/Registry.h"

#include "platform/runtime/FileReplace.h"
#include "platform/runtime/RegistryText.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace dl::com {

// Finds the library registered for a class and creates objects from it, with text files of keys
// and values as the registry. The createInstance functions and serverLibrary start with
// loadRegistries, which checks the owner of each file before reading it and merges the system-wide
// files beneath the user's. createFrom then takes the library path from the merged registry, loads
// the library and asks its factory for the object. Keys are held under their folded form with the
// spelling kept beside it, so a lookup has to pass through fold. Changes to a file belong in
// Registry::update, which holds a lock across load, change and save.
std::filesystem::path registryPath()
{
    if (const char* p = std::getenv("DL_REGISTRY_FILE"); p && *p)
        return p;
    return xdgBaseFolder("XDG_CONFIG_HOME", ".config") / "dl-components" / "registry.ini";
}

void checkRegistryOwner(const std::filesystem::path& path)
{
    // As ssh does with its configuration: a file that names libraries to load
    // must be ours (or root's), and neither it nor its folder writable by others.
    auto refuse = [](const std::string& what, const std::filesystem::path& p, const std::string& why) {
        throw std::runtime_error("bad owner or permissions on the registry " + what + " " + p.string() + ": " + why +
                                 "; refusing to read it");
    };
    auto check = [&](const std::string& what, const std::filesystem::path& p, const struct stat& st) {
        if (st.st_uid != ::getuid() && st.st_uid != 0)
            refuse(what, p, "it belongs to user " + std::to_string(st.st_uid));
        // Either write bit is enough to refuse: 0644 passes, 0664 does not, and a folder with mode
        // 1777 fails despite its sticky bit.
        if (st.st_mode & (S_IWGRP | S_IWOTH))
            refuse(what, p, "other users can write it");
    };
    // The folder first: dlreg would otherwise create a file there that every
    // host then refuses.
    struct stat st {};
    // A bare file name has no parent path; its folder is the current one.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (::stat(folder.c_str(), &st) == 0)
        check("folder", folder, st);
    if (::stat(path.c_str(), &st) != 0)
        return; // no file: an empty registry, nothing loaded from it
    check("file", path, st);
}

namespace {

// The system-wide registries by $XDG_CONFIG_DIRS alone, whatever
// DL_REGISTRY_FILE says: dlreg --system points it at the first of them.
std::vector<std::filesystem::path> configDirRegistries()
{
    std::vector<std::filesystem::path> out;
    std::string dirs = "/etc/xdg";
    if (const char* x = std::getenv("XDG_CONFIG_DIRS"); x && *x)
        dirs = x;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') // relative entries are to be ignored
            out.push_back(std::filesystem::path(dir) / "dl-components" / "registry.ini");
        start = end + 1;
    }
    return out;
}

bool isSystemRegistry(const std::filesystem::path& path)
{
    for (const auto& p : configDirRegistries()) {
        std::error_code ec;
        if (p.lexically_normal() == path.lexically_normal() ||
            (p.filename() == path.filename() && std::filesystem::equivalent(p.parent_path(), path.parent_path(), ec)))
            return true;
    }
    return false;
}

} // namespace

std::vector<std::filesystem::path> systemRegistryPaths()
{
    if (const char* p = std::getenv("DL_REGISTRY_FILE"); p && *p)
        return {};
    return configDirRegistries();
}

namespace {

// ASCII alone: the host's locale must not change which key a name finds.
char foldChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameKey(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldChar(a[i]) != foldChar(b[i]))
            return false;
    return true;
}

} // namespace

std::string Registry::fold(const std::string& key)
{
    std::string k = key;
    std::transform(k.begin(), k.end(), k.begin(), foldChar);
    return k;
}

namespace {

// Makes a text fit on one line for unquote to read back: a quote or backslash gets a backslash
// before it, and a newline becomes \n.
std::string quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

// Where the quoted string at `pos` ends, just after its closing quote; npos
// when there is none. The escapes are stepped over, not decoded.
std::size_t quotedEnd(std::string_view line, std::size_t pos)
{
    if (pos >= line.size() || line[pos] != '"')
        return std::string_view::npos;
    for (++pos; pos < line.size(); ++pos) {
        if (line[pos] == '"')
            return pos + 1;
        if (line[pos] == '\\' && pos + 1 < line.size())
            ++pos;
    }
    return std::string_view::npos;
}

// Calls `each` with every character a quoted string that quotedEnd found
// whole stands for, until `each` returns false; whether it went to the end.
template <class Each>
bool forEachUnquoted(std::string_view quoted, Each each)
{
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '\\') {
            c = quoted[++i]; // a closing quote that ends the string is never escaped
            if (c == 'n')
                c = '\n';
        }
        if (!each(c))
            return false;
    }
    return true;
}

std::string unquote(std::string_view quoted)
{
    std::string out;
    out.reserve(quoted.size() - 2);
    forEachUnquoted(quoted, [&](char c) {
        out.push_back(c);
        return true;
    });
    return out;
}

// Cuts the last part off: CLSID\X\InprocServer32 gives CLSID\X, then CLSID, then the empty string
// that ends the loops in add and remove.
std::string parentOf(const std::string& key)
{
    const auto p = key.rfind('\\');
    return p == std::string::npos ? std::string() : key.substr(0, p);
}

bool unquotesTo(std::string_view quoted, std::string_view want)
{
    std::size_t i = 0;
    return forEachUnquoted(quoted, [&](char c) { return i < want.size() && want[i++] == c; }) && i == want.size();
}

// Checks each line of a registry file and hands `sink` its key lines (the
// text between the brackets) and value lines (the name still quoted, or
// empty for '@', and the value still quoted), in the file's order. Throws at
// the first malformed line, naming the file and the line. The value lines of
// a key the sink does not want go unchecked: it says so only of a text that
// was checked whole before.
template <class Sink>
void parse(std::string_view text, const std::filesystem::path& path, Sink& sink)
{
    int number = 0;
    bool inKey = false;
    auto fail = [&](const char* what) {
        throw std::runtime_error(path.string() + " line " + std::to_string(number) + ": " + what);
    };
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']' || line.size() < 3)
                fail("malformed key line");
            inKey = true;
            sink.key(line.substr(1, line.size() - 2));
            continue;
        }
        if (!inKey)
            fail("value outside a key");
        if (!sink.wantsValues())
            continue;
        std::size_t pos = 1;
        std::string_view name;
        if (line[0] != '@') {
            pos = quotedEnd(line, 0);
            if (pos == std::string_view::npos)
                fail("malformed value name");
            name = line.substr(0, pos);
        }
        if (pos >= line.size() || line[pos] != '=')
            fail("expected '='");
        if (quotedEnd(line, pos + 1) != line.size())
            fail("malformed value");
        sink.value(name, line.substr(pos + 1));
    }
}

// The whole file; empty when there is none.
std::string readRegistryFile(const std::filesystem::path& path)
{
    // The reason is taken from the open itself: asking afterwards whether the
    // file exists called a registry that another process was just creating
    // unreadable.
    // Without waiting: a FIFO at that name would hold every host up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        throw std::runtime_error("cannot read the registry file " + path.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw std::runtime_error("cannot read the registry file " + path.string() + ": " + std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        const char* what = S_ISFIFO(st.st_mode)   ? "a FIFO"
                           : S_ISDIR(st.st_mode)  ? "a folder"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "a device";
        throw std::runtime_error("the registry file " + path.string() + " is " + what +
                                 ", not a regular file; refusing to read it");
    }
    if (const int fl = ::fcntl(fd, F_GETFL); fl != -1)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // A byte more than its size, so that the read which finds the end is the
    // second one; a file that grows meanwhile is read whole all the same.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == text.size())
            text.resize(2 * text.size());
        const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw std::runtime_error("cannot read the registry file " + path.string() + ": " + std::strerror(err));
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(have);
    return text;
}

} // namespace

Registry Registry::load(const std::filesystem::path& path)
{
    struct Builder {
        Registry reg;
        std::string current;
        bool wantsValues() const { return true; }
        void key(std::string_view k)
        {
            current.assign(k);
            reg.add({current, std::nullopt, {}});
        }
        void value(std::string_view name, std::string_view v)
        {
            reg.add({current, name.empty() ? std::string() : unquote(name), unquote(v)});
        }
    } builder;
    parse(readRegistryFile(path), path, builder);
    return std::move(builder.reg);
}

RegistryText RegistryText::read(const std::filesystem::path& path)
{
    RegistryText t;
    t.path_ = path;
    t.text_ = readRegistryFile(path);
    struct Check {
        bool wantsValues() const { return true; }
        void key(std::string_view) {}
        void value(std::string_view, std::string_view) {}
    } check;
    parse(t.text_, t.path_, check);
    return t;
}

std::optional<std::string> RegistryText::value(std::string_view key, std::string_view name) const
{
    struct Find {
        std::string_view wantKey, wantName;
        bool inKey = false;
        std::string_view found = {}; // still quoted; empty: none yet
        bool wantsValues() const { return inKey; }
        void key(std::string_view k) { inKey = sameKey(k, wantKey); }
        void value(std::string_view n, std::string_view v)
        {
            // A quoted "" names the default value as '@' does.
            if (inKey && (n.empty() ? wantName.empty() : unquotesTo(n, wantName)))
                found = v;
        }
    } find{key, name};
    parse(text_, path_, find);
    if (find.found.empty())
        return std::nullopt;
    return unquote(find.found);
}

void Registry::save(const std::filesystem::path& path) const
{
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    std::string out = isSystemRegistry(path)
                          ? "; system-wide registry of in-process components, read after each user's own\n"
                          : "; per-user registry of in-process components\n";
    for (const auto& [folded, key] : keys_) {
        out += '[' + key.spelling + "]\n";
        for (const auto& [name, value] : key.values)
            out += (name.empty() ? std::string("@") : quote(name)) + '=' + quote(value) + '\n';
    }
    // A system-wide registry is read by everyone.
    replaceFile(path, out, 0644, "the registry file");
}

void Registry::update(const std::filesystem::path& path, const std::function<void(Registry&)>& change)
{
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    // The lock sits on a file of its own because save renames a new file over the registry. A lock
    // on the registry itself would stay with the replaced file, and a process opening the new one
    // would not meet it.
    const std::string lockPath = path.string() + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot lock the registry file " + path.string() + ": " + std::strerror(errno));
    // A signal can interrupt the wait; only other errors give up.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            throw std::runtime_error("cannot lock the registry file " + path.string() + ": " + std::strerror(err));
        }
    }
    try {
        // Loaded under the lock, not before: two writers starting from the same contents would
        // each save their own change, and the later save would drop the earlier one. If change
        // throws, nothing is saved.
        Registry reg = load(path);
        change(reg);
        reg.save(path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd); // unlocks
}

void Registry::mergeFrom(const Registry& other)
{
    for (const auto& [folded, key] : other.keys_) {
        // A key we lack is copied whole. For one we have, insert adds only the names that are
        // missing, so a value already here hides the one from other.
        auto [it, inserted] = keys_.try_emplace(folded, key);
        if (!inserted)
            it->second.values.insert(key.values.begin(), key.values.end()); // ours win
    }
}

void Registry::add(const RegistryRecord& r)
{
    // Parents exist implicitly, as in any hierarchical registry.
    for (std::string k = r.key; !k.empty(); k = parentOf(k)) {
        // Walks from the key up to its root: adding A\B\C also creates A\B and A. The first
        // spelling seen is kept, whatever case later records use.
        auto [it, inserted] = keys_.try_emplace(fold(k));
        if (inserted)
            it->second.spelling = k;
    }
    // A record without a name only creates the key; with one, it overwrites an earlier value of
    // that name.
    if (r.name)
        keys_[fold(r.key)].values[*r.name] = r.value;
}

void Registry::remove(const RegistryRecord& r)
{
    // An unknown key ends the call here, so its parents are left alone even if they are empty.
    auto it = keys_.find(fold(r.key));
    if (it == keys_.end())
        return;
    if (r.name)
        it->second.values.erase(*r.name);
    // Keys left empty go too; a key still holding somebody else's values or
    // subkeys stays.
    for (std::string k = r.key; !k.empty(); k = parentOf(k)) {
        const std::string f = fold(k);
        auto kit = keys_.find(f);
        if (kit == keys_.end())
            continue;
        // The backslash keeps siblings apart: clsid\ab begins with clsid\a but not with clsid\a\.
        // Keys sharing the prefix sort together, so the first one at or after it tells whether
        // there is a child.
        const std::string childPrefix = f + "\\";
        auto next = keys_.lower_bound(childPrefix);
        const bool hasChild = next != keys_.end() && next->first.compare(0, childPrefix.size(), childPrefix) == 0;
        // A key that stays is itself a child of those above it, so nothing further up can go
        // either.
        if (hasChild || !kit->second.values.empty())
            break;
        keys_.erase(kit);
    }
}

bool Registry::hasKey(const std::string& key) const { return keys_.count(fold(key)) != 0; }

// The key is folded, the value name is looked up as given. A value that is present but empty comes
// back as an empty string, not as nullopt.
std::optional<std::string> Registry::value(const std::string& key, const std::string& name) const
{
    auto it = keys_.find(fold(key));
    if (it == keys_.end())
        return std::nullopt;
    auto v = it->second.values.find(name);
    if (v == it->second.values.end())
        return std::nullopt;
    return v->second;
}

void Registry::removeTree(const std::string& key)
{
    const std::string f = fold(key);
    keys_.erase(f);
    const std::string childPrefix = f + "\\";
    for (auto it = keys_.lower_bound(childPrefix);
         it != keys_.end() && it->first.compare(0, childPrefix.size(), childPrefix) == 0;)
        it = keys_.erase(it);
    remove({parentOf(key), std::nullopt, {}}); // and the parents it leaves empty
}

std::vector<std::string> Registry::dropServer(const std::string& library)
{
    auto parts = [](const std::string& key) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t end; (end = key.find('\\', start)) != std::string::npos; start = end + 1)
            out.push_back(key.substr(start, end - start));
        out.push_back(key.substr(start));
        return out;
    };
    std::vector<std::string> classes, typeLibs;
    for (const auto& [folded, key] : keys_) {
        auto v = key.values.find("");
        if (v == key.values.end() || v->second != library)
            continue;
        const auto p = parts(key.spelling);
        if (p.size() == 3 && fold(p[0]) == "clsid" && fold(p[2]) == "inprocserver32")
            classes.push_back(p[0] + "\\" + p[1]);
        else if (p.size() == 5 && fold(p[0]) == "typelib") // TypeLib\{id}\version\locale\platform
            typeLibs.push_back(p[0] + "\\" + p[1] + "\\" + p[2]);
    }

    std::vector<std::string> dropped;
    for (const std::string& c : classes) {
        const std::string clsid = parts(c)[1];
        std::string shown = clsid;
        // Its names go with it, unless another class has taken them since.
        for (const char* sub : {"\\ProgID", "\\VersionIndependentProgID"}) {
            const auto name = value(c + sub);
            if (!name || name->empty() || fold(value(*name + "\\CLSID").value_or("")) != fold(clsid))
                continue;
            if (shown == clsid)
                shown = *name;
            removeTree(*name);
        }
        removeTree(c);
        dropped.push_back("class " + shown);
    }
    for (const std::string& t : typeLibs) {
        const auto p = parts(t);
        std::vector<std::string> interfaces;
        for (const auto& [folded, key] : keys_) {
            const auto k = parts(key.spelling);
            if (k.size() != 3 || fold(k[0]) != "interface" || fold(k[2]) != "typelib")
                continue;
            auto lib = key.values.find(""), version = key.values.find("Version");
            if (lib != key.values.end() && fold(lib->second) == fold(p[1]) &&
                (version == key.values.end() || version->second == p[2]))
                interfaces.push_back(k[0] + "\\" + k[1]);
        }
        for (const std::string& i : interfaces)
            removeTree(i);
        removeTree(t);
        dropped.push_back("type library " + p[1] + " " + p[2]);
    }
    // Whatever else still names the file.
    std::vector<RegistryRecord> others;
    for (const auto& [folded, key] : keys_)
        for (const auto& [name, v] : key.values)
            if (v == library)
                others.push_back({key.spelling, name, v});
    for (const RegistryRecord& r : others) {
        remove(r);
        dropped.push_back("value " + (r.name->empty() ? r.key : r.key + " \"" + *r.name + "\""));
    }
    return dropped;
}

namespace {

using GetClassObjectFn = HResult (*)(const Guid*, const Guid*, void**);

std::string serverKey(const Guid& clsid) { return "CLSID\\" + clsid.toString() + "\\InprocServer32"; }

// One registry file, in the order hosts read them: the user's, then the
// system-wide ones. Read for lookups alone: creating a control asks for two
// values, and building every key of every file cost more than the rest of our
// start-up.
struct Layer {
    std::filesystem::path path;
    RegistryText reg;
};

std::vector<Layer> loadLayers()
{
    std::vector<Layer> layers;
    const std::filesystem::path user = registryPath();
    checkRegistryOwner(user);
    layers.push_back({user, RegistryText::read(user)});
    for (const auto& p : systemRegistryPaths()) {
        checkRegistryOwner(p);
        layers.push_back({p, RegistryText::read(p)});
    }
    return layers;
}

// The default value of `key` in the registries from `first` on, each above
// the ones after it.
std::optional<std::string> layeredValue(const std::vector<Layer>& layers, std::size_t first, const std::string& key)
{
    for (std::size_t i = first; i < layers.size(); ++i)
        if (auto v = layers[i].reg.value(key))
            return v;
    return std::nullopt;
}

bool isGone(const std::string& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

struct Server {
    Guid clsid;
    std::string library; // empty: the class names none
    // Set when the library is gone: the registry that names it.
    std::filesystem::path staleIn;
};

// The class's server, the per-user registration first. One whose library
// file is gone (the build that scripts/run registered was moved or deleted)
// gives way to the registrations beneath it; one whose library is there but
// will not load does not, so that the user sees why their own fails.
// nullopt: the class is not registered.
template <class FindClass>
std::optional<Server> findServer(const std::vector<Layer>& layers, FindClass findClass)
{
    std::optional<Server> first;
    for (std::size_t start = 0; start < layers.size();) {
        const std::optional<Guid> clsid = findClass(start);
        if (!clsid)
            break;
        const std::string key = serverKey(*clsid);
        const auto library = layeredValue(layers, start, key);
        Server s{*clsid, library.value_or(""), {}};
        if (s.library.empty())
            return first ? first : s;
        if (!isGone(s.library))
            return s;
        std::size_t named = start; // the registry the library's name came from
        while (named + 1 < layers.size() && layers[named].reg.value(key) != library)
            ++named;
        s.staleIn = layers[named].path;
        if (!first)
            first = s;
        start = named + 1;
    }
    return first;
}

CreateResult createFrom(const Server& server, const Guid& iid, void** out, const std::string& what)
{
    *out = nullptr;
    const std::string& path = server.library;
    if (path.empty())
        return {hr::kClassNotRegistered,
                what + " is not registered (no server library in " + registryPath().string() + ")"};
    // Lazy: binding every function of libcurl's dependencies up front cost a
    // short download a third of its time. The library itself is linked to bind
    // its own at load, so a missing one still fails here.
    void* lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!lib) {
        std::string error = "cannot load " + path + ": " + dlerror();
        if (!server.staleIn.empty()) {
            error += " (the library is gone, and " + server.staleIn.string() + " still names it";
            if (server.staleIn == registryPath())
                error += "; 'dlreg -u " + path + "' drops it";
            error += ")";
        }
        return {hr::kErrorInDll, error};
    }
    auto fn = reinterpret_cast<GetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
    if (!fn)
        return {hr::kErrorInDll, path + " has no DllGetClassObject"};
    // The library stays loaded: objects made from it may outlive this call.
    Ptr<ClassFactory> factory;
    const Guid& clsid = server.clsid;
    HResult h = fn(&clsid, &kIidClassFactory, factory.put());
    if (!hr::succeeded(h) || !factory)
        return {h < 0 ? h : hr::kClassNotAvailable, path + " does not offer " + what};
    h = factory->createInstance(nullptr, iid, out);
    if (!hr::succeeded(h))
        return {h, "cannot create " + what + " from " + path};
    return {};
}

std::optional<Server> findByName(const std::vector<Layer>& layers, std::string_view progId)
{
    const std::string name(progId);
    return findServer(layers, [&](std::size_t start) -> std::optional<Guid> {
        const auto text = layeredValue(layers, start, name + "\\CLSID");
        return text ? Guid::parse(*text) : std::nullopt;
    });
}

} // namespace

CreateResult createInstance(const Guid& clsid, const Guid& iid, void** out)
{
    *out = nullptr;
    try {
        const auto server = findServer(loadLayers(), [&](std::size_t) { return std::optional<Guid>(clsid); });
        return createFrom(server.value_or(Server{clsid, {}, {}}), iid, out, "class " + clsid.toString());
    } catch (const std::exception& e) {
        return {hr::kFail, e.what()};
    }
}

std::optional<std::string> serverLibrary(std::string_view progId)
{
    try {
        const auto server = findByName(loadLayers(), progId);
        if (!server || server->library.empty())
            return std::nullopt;
        return server->library;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

CreateResult createInstance(std::string_view progId, const Guid& iid, void** out)
{
    *out = nullptr;
    try {
        const auto server = findByName(loadLayers(), progId);
        const std::string name(progId);
        if (!server)
            return {hr::kClassNotRegistered,
                    "class " + name + " is not registered (registry file " + registryPath().string() + ")"};
        return createFrom(*server, iid, out, "class " + name);
    } catch (const std::exception& e) {
        return {hr::kFail, e.what()};
    }
}

} // namespace dl::com
