// Registration and creation by programmatic name through the built library.
#include "downloader/Identifiers.h"
#include "downloader/Registry.h"
#include "support/PlantedFifo.h"

#include <gmock/gmock.h>

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <atomic>
#include <thread>
#include <vector>

using namespace dl;
using namespace dl::com;

namespace {

// Reads the whole file in binary, so comparisons are byte for byte. A file that cannot be opened
// gives an empty string.
std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Points DL_REGISTRY_FILE at a file in a temporary folder for as long as the object lives, then
// unsets it and deletes the folder. The process id keeps test processes running side by side
// apart; two objects alive in one process would share both the folder and the variable.
struct RegistryFile {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dlreg-" + std::to_string(::getpid()));
    // Built from dir, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    std::filesystem::path file = dir / "nested" / "registry.ini";
    RegistryFile()
    {
        // Creates the folders but not the file, so a test starts with no registry until it writes
        // or registers one.
        std::filesystem::create_directories(file.parent_path());
        ::setenv("DL_REGISTRY_FILE", file.c_str(), 1);
    }
    ~RegistryFile()
    {
        ::unsetenv("DL_REGISTRY_FILE");
        std::filesystem::remove_all(dir);
    }
};

// Looks an exported function up by name and casts it to the type the caller gives. Nothing checks
// that type against the library, so it must match the function's real signature. A missing name is
// reported with the name in the message.
template <class Fn>
Fn entry(void* lib, const char* name)
{
    auto fn = reinterpret_cast<Fn>(dlsym(lib, name));
    EXPECT_NE(fn, nullptr) << name;
    return fn;
}

} // namespace

TEST(Registration, RegisterCreateByNameAndUnregister)
{
    RegistryFile reg;
    // Somebody else's records, which must survive our unregistering, even
    // where they share a key with ours.
    Registry foreign;
    foreign.add({"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "", "/opt/other.so"});
    foreign.add({"Other.Thing\\CLSID", "", "{11111111-2222-3333-4444-555555555555}"});
    foreign.add({"Interface\\" + ids::kIidDownLoad.toString(), "Note", "kept"});
    // Saved through Registry, so the text kept in "before" is already in the form the library
    // writes. That allows a byte for byte comparison after unregistering.
    foreign.save(reg.file);
    const std::string before = readAll(reg.file);

    void* lib = dlopen(DOWNLOADER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Fn = HResult (*)();
    ASSERT_EQ(entry<Fn>(lib, "DllRegisterServer")(), hr::kOk);

    const Registry r = Registry::load(reg.file);
    const std::string clsid = "CLSID\\" + ids::kClsidDownLoad.toString();
    // The registered path is compared in its canonical form, absolute and without links, since
    // DOWNLOADER_LIBRARY may be spelled differently.
    const std::string libPath = std::filesystem::canonical(DOWNLOADER_LIBRARY).string();
    // An empty name stands for the key's default value. The last row is the other vendor's record:
    // registering must not disturb it either.
    struct Expect {
        std::string key, name, value;
    } expected[] = {
        {"Downloader.DownLoad\\CLSID", "", ids::kClsidDownLoad.toString()},
        {clsid + "\\InprocServer32", "", libPath},
        {clsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {clsid + "\\ProgID", "", "Downloader.DownLoad"},
        {clsid + "\\MiscStatus\\1", "", "148881"},
        {clsid + "\\ToolboxBitmap32", "", libPath + ", 30000"},
        {clsid + "\\TypeLib", "", ids::kLibId.toString()},
        {"TypeLib\\" + ids::kLibId.toString() + "\\1.0", "", "Downloader"},
        {"CLSID\\" + ids::kClsidPropertiesPage.toString() + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {"CLSID\\" + ids::kClsidAboutPage.toString() + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {"Interface\\" + ids::kIidDownLoadEvents.toString(), "", "__DownLoad"},
        {"Other.Thing\\CLSID", "", "{11111111-2222-3333-4444-555555555555}"},
    };
    // A value that is absent turns into "<missing>", so the failure shows which key and name were
    // not written and the loop goes on to the next row.
    for (const auto& e : expected)
        EXPECT_EQ(r.value(e.key, e.name).value_or("<missing>"), e.value) << e.key << " " << e.name;
    EXPECT_TRUE(r.hasKey(clsid + "\\Control"));

    {
        // The inner block ends the life of the control, the pages and the factory pointer.
        // DllCanUnloadNow is asked once inside it, where it must say no, and once after it, where
        // nothing is held and it must say yes.
        Ptr<Dispatch> control;
        const CreateResult c = createInstance("Downloader.DownLoad", ids::kIidDownLoad, control.put());
        ASSERT_EQ(c.hr, hr::kOk) << c.error;
        auto persist = control.query<PersistPropertyBag>(kIidPersistPropertyBag);
        ASSERT_TRUE(persist);
        // Starts the control from its defaults, as a host does when it has no saved bag; the chunk
        // read next must then be 1024.
        persist->initNew();
        Variant chunk;
        EXPECT_EQ(control->invoke(ids::disp::kChunk, InvokeKind::Get, {}, &chunk), hr::kOk);
        EXPECT_EQ(chunk, Variant(std::int32_t{1024}));
        // Two pointers, control and persist, hold the object here, so the library must refuse to
        // be unloaded.
        EXPECT_EQ(entry<Fn>(lib, "DllCanUnloadNow")(), hr::kFalse);

        // The pages come from the library's class factory by their
        // registered classes, through the runtime's page interface.
        struct PageCase {
            Guid clsid;
            std::u16string title;
        } pages[] = {{ids::kClsidPropertiesPage, u"DownLoad_Properties"}, {ids::kClsidAboutPage, u"About"}};
        for (const auto& p : pages) {
            Ptr<PropertyPage> page;
            const CreateResult made = createInstance(p.clsid, kIidPropertyPage, page.put());
            ASSERT_EQ(made.hr, hr::kOk) << made.error;
            PageInfo info;
            ASSERT_EQ(page->pageInfo(&info), hr::kOk);
            EXPECT_EQ(info.title, p.title);
            EXPECT_EQ(info.size, (SizeTwips{5928, 3492}));
        }
        Ptr<ClassFactory> factory;
        using GetClassObject = HResult (*)(const Guid*, const Guid*, void**);
        // A well-formed class id that this library does not implement, though the registry has a
        // record for it. The library's entry point has to refuse it by itself.
        const Guid other = "{11111111-2222-3333-4444-555555555555}"_guid;
        EXPECT_EQ(entry<GetClassObject>(lib, "DllGetClassObject")(&other, &kIidClassFactory, factory.put()),
                  hr::kClassNotAvailable);
    }
    // The pointers above have been released at the end of their block; a reference leaked by the
    // control, a page or the factory would keep this at kFalse.
    EXPECT_EQ(entry<Fn>(lib, "DllCanUnloadNow")(), hr::kOk);

    ASSERT_EQ(entry<Fn>(lib, "DllUnregisterServer")(), hr::kOk);
    // Equal bytes prove both halves: our records are gone, and the foreign ones remain, including
    // the "Note" value under an interface key that registration also writes to.
    EXPECT_EQ(readAll(reg.file), before);

    Ptr<Dispatch> gone;
    const CreateResult c = createInstance("Downloader.DownLoad", ids::kIidDownLoad, gone.put());
    // The name no longer resolves, and the error gives both the name asked for and the registry
    // file that was searched.
    EXPECT_EQ(c.hr, hr::kClassNotRegistered);
    EXPECT_NE(c.error.find("Downloader.DownLoad is not registered"), std::string::npos) << c.error;
    EXPECT_NE(c.error.find(reg.file.string()), std::string::npos) << c.error;
    EXPECT_FALSE(gone);
}

TEST(Registration, ABrokenRegistryIsAClearError)
{
    RegistryFile reg;
    // Written by hand: the name leads to a class and the class to a library path that does not
    // exist. The lookup succeeds and the loading fails, hence kErrorInDll.
    std::ofstream(reg.file)
        << "[Downloader.DownLoad\\CLSID]\n@=\"{F92590F9-59BE-4545-A7A0-868B6A18C12D}\"\n"
        << "[CLSID\\{F92590F9-59BE-4545-A7A0-868B6A18C12D}\\InprocServer32]\n@=\"/nonexistent/lib.so\"\n";
    Ptr<Dispatch> control;
    CreateResult c = createInstance("Downloader.DownLoad", ids::kIidDownLoad, control.put());
    EXPECT_EQ(c.hr, hr::kErrorInDll);
    EXPECT_NE(c.error.find("/nonexistent/lib.so"), std::string::npos) << c.error;

    // Opening the stream again truncates the file, so this one line is the whole registry. It
    // fails while being parsed, before any library is looked for, hence kFail and a line number in
    // the error.
    std::ofstream(reg.file) << "this is not a registry\n";
    c = createInstance("Downloader.DownLoad", ids::kIidDownLoad, control.put());
    EXPECT_EQ(c.hr, hr::kFail);
    EXPECT_NE(c.error.find("line 1"), std::string::npos) << c.error;
}

// A host or dlreg reading while the first registration creates the file.
TEST(Registration, ARegistryThatAppearsWhileItIsReadIsNoError)
{
    RegistryFile reg;
    // Beside the registry, thus on the same file system, where a rename puts the finished file in
    // place in one step.
    const std::filesystem::path next = reg.file.string() + ".next";
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // Filled by the reader thread and looked at after join, so it needs no lock. It stops at three
    // messages, enough to show what went wrong.
    std::vector<std::string> errors;
    std::thread reader([&] {
        while (!done) {
            try {
                Registry::load(reg.file);
            } catch (const std::exception& e) {
                if (errors.size() < 3)
                    errors.push_back(e.what());
            }
            ++reads;
        }
    });
    // Until the reader has met the file both there and gone many times.
    for (int i = 0; i < 20000 || reads < 2000; ++i) {
        // The temporary stream is closed at the end of this statement, so the line is in the file
        // before the rename shows it to the reader.
        std::ofstream(next) << "[Downloader.DownLoad]\n";
        std::filesystem::rename(next, reg.file);
        std::filesystem::remove(reg.file);
    }
    done = true;
    reader.join();
    EXPECT_THAT(errors, ::testing::IsEmpty());
}

TEST(Registration, SystemRegistriesAreReadAfterTheUsersOwn)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("dlreg-sys-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ::unsetenv("DL_REGISTRY_FILE"); // it would hide the system registries
    ::setenv("XDG_CONFIG_DIRS", (dir / "first").string().append(":relative:").append((dir / "second").string()).c_str(),
             1);
    // The variable holds three entries, but the middle one, "relative", is not an absolute path
    // and is dropped, which leaves two in their given order. The paths are just worked out;
    // neither file exists.
    const auto paths = systemRegistryPaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], dir / "first" / "dl-components" / "registry.ini");
    {
        RegistryFile user; // DL_REGISTRY_FILE set: that file alone
        EXPECT_TRUE(systemRegistryPaths().empty());
    }
    ::unsetenv("XDG_CONFIG_DIRS");
    // With XDG_CONFIG_DIRS unset, the list falls back to /etc/xdg alone.
    EXPECT_EQ(systemRegistryPaths(), std::vector<std::filesystem::path>{"/etc/xdg/dl-components/registry.ini"});

    Registry user, system;
    user.add({"K", "", "user"});
    system.add({"K", "", "system"});
    system.add({"K", "Other", "system"});
    system.add({"Only.System", "", "s"});
    // Merging goes value by value, not key by key: K keeps the user's default value and still
    // gains "Other" from the system's K. What the receiving registry already has wins, so the
    // order of merging is the order of precedence.
    user.mergeFrom(system);
    EXPECT_EQ(user.value("K"), "user");
    EXPECT_EQ(user.value("K", "Other"), "system");
    EXPECT_EQ(user.value("Only.System"), "s");
    std::filesystem::remove_all(dir);
}

// Without HOME the home folder comes from the password database, never from
// a folder that every user shares.
TEST(Registration, WithoutHomeTheRegistryIsInThePasswordDatabasesHome)
{
    // Copied into a string before HOME is unset, because the pointer that getenv returns need not
    // stay valid afterwards.
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::unsetenv("DL_REGISTRY_FILE");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    // Worked out while HOME is missing. HOME is put back before the check, so a failed comparison
    // does not leave later tests without it.
    const std::filesystem::path path = registryPath();
    if (!oldHome.empty())
        ::setenv("HOME", oldHome.c_str(), 1);
    EXPECT_EQ(path, std::filesystem::path(pw->pw_dir) / ".config/dl-components/registry.ini");
}

// A registry names libraries that hosts load: one that another user owns or
// can write is refused with its name, as ssh refuses such a configuration.
TEST(Registration, ARegistryOthersCanWriteIsRefused)
{
    RegistryFile reg;
    const std::filesystem::path folder = reg.file.parent_path();
    // Each row sets the modes of the file and its folder and, in one case, the owner. A refusal
    // names the file or the folder, whichever is at fault. The sticky row shows that 01777, the
    // usual mode of a shared temporary folder, does not excuse a folder that others can write to.
    struct Case {
        const char* name;
        ::mode_t fileMode, folderMode;
        uid_t owner; // of the file; 0 keeps ours
        std::string refused; // empty: read, so the named library is tried
    } cases[] = {
        {"ours", 0644, 0755, 0, ""},
        {"read-only for others", 0600, 0700, 0, ""},
        {"file writable by the group", 0664, 0755, 0, "file " + reg.file.string()},
        {"file writable by anyone", 0666, 0755, 0, "file " + reg.file.string()},
        {"folder writable by the group", 0644, 0775, 0, "folder " + folder.string()},
        {"folder writable by anyone, sticky", 0644, 01777, 0, "folder " + folder.string()},
        {"file of another user", 0644, 0755, 4242, "file " + reg.file.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner && ::getuid() != 0)
            continue; // only root can give a file away
        // Removed so that each row creates a new file of ours; otherwise the mode or owner from
        // the row before would still be on it.
        std::filesystem::remove(reg.file);
        std::ofstream(reg.file)
            << "[Downloader.DownLoad\\CLSID]\n@=\"{F92590F9-59BE-4545-A7A0-868B6A18C12D}\"\n"
            << "[CLSID\\{F92590F9-59BE-4545-A7A0-868B6A18C12D}\\InprocServer32]\n@=\"/nonexistent/lib.so\"\n";
        // The mode is set explicitly because the umask takes bits away at creation: with 0022, a
        // file asked for as 0666 comes out as 0644.
        ASSERT_EQ(::chmod(reg.file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        if (c.owner) {
            // A group of -1 leaves the group as it is, so the owner is the one thing that differs
            // from the accepted 0644 row.
            ASSERT_EQ(::chown(reg.file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        Ptr<Dispatch> control;
        // The library path in the file does not exist, so no row can give a control; the two kinds
        // of failure tell the rows apart. The folder goes back to 0755 right after the call.
        const CreateResult made = createInstance("Downloader.DownLoad", ids::kIidDownLoad, control.put());
        ::chmod(folder.c_str(), 0755);
        if (c.refused.empty()) {
            // kErrorInDll means the registry was accepted and read, and that the attempt got as
            // far as loading the missing library.
            EXPECT_EQ(made.hr, hr::kErrorInDll) << made.error;
        } else {
            EXPECT_EQ(made.hr, hr::kFail);
            EXPECT_THAT(made.error, ::testing::HasSubstr("bad owner or permissions on the registry " + c.refused));
        }
        EXPECT_FALSE(control);
    }
}

// What is no regular file at the registry's name is refused at once, with its
// name: a FIFO there held every host up in the open.
TEST(Registration, WhatIsNoRegularFileIsRefusedAtOnce)
{
    RegistryFile reg;
    // The loop variable is a std::string, so the comparison below is of text and not of pointers.
    // The same words are also expected in the error message.
    for (const std::string kind : {"a FIFO", "a folder"}) {
        SCOPED_TRACE(kind);
        std::filesystem::remove_all(reg.file);
        // Declared outside the branch so that a planted FIFO lasts through the call and can be
        // asked afterwards; it stays empty in the folder round.
        std::optional<dl::test::PlantedFifo> fifo;
        if (kind == "a FIFO") {
            fifo.emplace(reg.file.string());
            ASSERT_TRUE(fifo->made());
        } else {
            std::filesystem::create_directory(reg.file);
        }
        Ptr<Dispatch> control;
        const CreateResult made = createInstance("Downloader.DownLoad", ids::kIidDownLoad, control.put());
        EXPECT_EQ(made.hr, hr::kFail);
        EXPECT_THAT(made.error, ::testing::HasSubstr("the registry file " + reg.file.string() + " is " + kind +
                                                     ", not a regular file; refusing to read it"));
        EXPECT_FALSE(control);
        if (fifo) {
            EXPECT_FALSE(fifo->heldSomeoneUp()) << "the open waited on the FIFO";
        }
    }
}

namespace {

// A per-user registry and two system-wide ones in a folder of the test's own,
// each filled by the library's own registration, under any library path.
struct Registries {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dlreg-layers-" + std::to_string(::getpid()));
    std::filesystem::path user = dir / "config/dl-components/registry.ini";
    std::filesystem::path system1 = dir / "etc1/dl-components/registry.ini";
    std::filesystem::path system2 = dir / "etc2/dl-components/registry.ini";
    // The path under which the library registers itself, and so the text that recordsFor looks for
    // in the records.
    std::string real = std::filesystem::canonical(DOWNLOADER_LIBRARY).string();
    std::string records; // as the library writes them for itself
    // Initialised before the constructor's body changes XDG_CONFIG_HOME, so it holds the value the
    // destructor puts back.
    std::string configHome = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";

    Registries()
    {
        std::filesystem::remove_all(dir);
        for (const auto& f : {user, system1, system2})
            std::filesystem::create_directories(f.parent_path());
        // The library registers once into this separate file, chosen through DL_REGISTRY_FILE. The
        // variable is then unset, because while it is set the system-wide registries are not
        // consulted; the two XDG variables take over and point at the three layers.
        const std::filesystem::path made = dir / "made.ini";
        ::setenv("DL_REGISTRY_FILE", made.c_str(), 1);
        void* lib = dlopen(DOWNLOADER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(lib, nullptr) << dlerror();
        if (lib) {
            EXPECT_EQ(entry<HResult (*)()>(lib, "DllRegisterServer")(), hr::kOk);
        }
        records = readAll(made);
        ::unsetenv("DL_REGISTRY_FILE");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", ((dir / "etc1").string() + ":" + (dir / "etc2").string()).c_str(), 1);
    }
    ~Registries()
    {
        ::unsetenv("XDG_CONFIG_DIRS");
        ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        std::filesystem::remove_all(dir);
    }
    // The library's records, as a registration of a library at `library` writes them.
    std::string recordsFor(const std::string& library) const
    {
        std::string text = records;
        // Replaces each occurrence of the real path, including the one inside a longer value such
        // as the toolbox bitmap's "path, 30000". The search goes on behind the inserted text;
        // starting again at its beginning would never end if the new path contained the real one.
        for (std::size_t at = 0; (at = text.find(real, at)) != std::string::npos; at += library.size())
            text.replace(at, real.size(), library);
        return text;
    }
    // Overwrites the registry as a whole, so what an earlier call or row left in it is lost.
    void registerAt(const std::filesystem::path& registry, const std::string& library) const
    {
        std::ofstream(registry) << recordsFor(library);
    }
};

} // namespace

// A per-user registration left by a build that was moved or deleted gives way
// to the system-wide one; a library that is there but does not load is the
// user's to see, and so is a gone library that nothing else registers.
TEST(Registration, ARegistrationWhoseLibraryIsGoneGivesWayToTheOnesBeneathIt)
{
    Registries reg;
    const std::string gone = (reg.dir / "moved-build/server/libDownloader.so").string();
    const std::string broken = (reg.dir / "broken/libDownloader.so").string();
    // The broken library exists as a file but is plain text, so dlopen fails on it. For the gone
    // one no folder is made, so its path leads nowhere. Just the second kind may give way to a
    // lower registry.
    std::filesystem::create_directories(reg.dir / "broken");
    std::ofstream(broken) << "not a shared object\n";
    // A row that loads leaves "named" empty; a row that fails leaves "loads" empty. In the second
    // row both the user's and the first system-wide registry name the gone library, so the search
    // has to pass over two layers and take the real path from the third.
    struct Case {
        const char* name;
        std::string user, system1, system2; // the library each registers; empty: none
        std::string loads; // the library created from; empty: an error naming `named`
        std::string named;
    } cases[] = {
        {"the user's library is gone", gone, reg.real, "", reg.real},
        {"gone in the user's and the first system-wide registry", gone, gone, reg.real, reg.real},
        {"the user's library is there but does not load", broken, reg.real, "", "", broken},
        {"gone, and nothing beneath it", gone, "", "", "", gone},
        {"only the system-wide one, gone", "", gone, "", "", gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::pair<std::filesystem::path, std::string> files[] = {
            {reg.user, c.user}, {reg.system1, c.system1}, {reg.system2, c.system2}};
        for (const auto& [file, library] : files) {
            // An empty library means no registry at that layer, so the file from the row before
            // has to go even when nothing replaces it.
            std::filesystem::remove(file);
            if (!library.empty())
                reg.registerAt(file, library);
        }
        // Creation by name goes through one more record than creation by class id. Both are tried
        // so that the two ways cannot settle on different layers.
        Ptr<Dispatch> byName, byClass;
        const CreateResult named = createInstance("Downloader.DownLoad", ids::kIidDownLoad, byName.put());
        const CreateResult classed = createInstance(ids::kClsidDownLoad, ids::kIidDownLoad, byClass.put());
        if (!c.loads.empty()) {
            EXPECT_EQ(named.hr, hr::kOk) << named.error;
            EXPECT_EQ(classed.hr, hr::kOk) << classed.error;
            EXPECT_TRUE(byName && byClass);
            // A control that was created does not show which registry it came from; serverLibrary
            // gives the path, which must be the one from the lower layer.
            EXPECT_EQ(serverLibrary("Downloader.DownLoad").value_or("<none>"), c.loads);
        } else {
            for (const CreateResult& r : {named, classed}) {
                EXPECT_EQ(r.hr, hr::kErrorInDll);
                EXPECT_THAT(r.error, ::testing::HasSubstr("cannot load " + c.named));
            }
            EXPECT_FALSE(byName || byClass);
        }
    }
    // The stale entry of the user's own registry says how to drop it.
    reg.registerAt(reg.user, gone);
    // The last row left the gone library in the first system-wide registry. With that removed, the
    // user's file alone names it, and the message must give that file and the dlreg command.
    std::filesystem::remove(reg.system1);
    Ptr<Dispatch> control;
    EXPECT_THAT(createInstance("Downloader.DownLoad", ids::kIidDownLoad, control.put()).error,
                ::testing::HasSubstr("the library is gone, and " + reg.user.string() + " still names it; 'dlreg -u " +
                                     gone + "' drops it"));
}

// Dropping what names a gone library takes its classes, their names, its type
// library and that library's interfaces, and nothing of anybody else's: not
// another library's class, nor a name another class has taken since.
TEST(Registration, DroppingAGoneLibrarysEntriesKeepsEveryoneElses)
{
    Registries reg;
    const std::string gone = "/gone/build/server/libDownloader.so";
    Registry others;
    others.add({"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "", "/opt/other.so"});
    // This class belongs to the other library but has taken the name Downloader.About, which the
    // gone library also registers. Dropping by name would hit it; dropping by class id does not.
    others.add({"CLSID\\{11111111-2222-3333-4444-555555555555}\\ProgID", "", "Downloader.About"});
    others.add({"Downloader.About\\CLSID", "", "{11111111-2222-3333-4444-555555555555}"});
    others.add({"Downloader.About", "", "Another about box"});
    others.add({"TypeLib\\{66666666-2222-3333-4444-555555555555}\\1.0\\0\\linux64", "", "/opt/other.so"});
    others.add(
        {"Interface\\{77777777-2222-3333-4444-555555555555}\\TypeLib", "", "{66666666-2222-3333-4444-555555555555}"});
    others.add({"Settings", "LastLibrary", "/opt/other.so"});
    others.save(reg.user);
    // The text to come back to in the end, taken after a save so that it is in the form the
    // library writes.
    const std::string kept = readAll(reg.user);

    // The gone library's records go into a file of their own and are merged from there. The user's
    // registry is loaded first, so for Downloader.About the class
    // 11111111-2222-3333-4444-555555555555 stays and the gone library's claim is ignored.
    reg.registerAt(reg.system1, gone);
    Registry r = Registry::load(reg.user);
    r.mergeFrom(Registry::load(reg.system1)); // the other class keeps its name
    // A plain value outside the class records that holds the library's path; it is dropped too,
    // and reported by its key and name.
    r.add({"Settings", "Gone", gone});
    EXPECT_THAT(r.dropServer("/not/registered.so"), ::testing::IsEmpty());
    // One line for each thing dropped, in no fixed order. The about page appears by its class id
    // and not by name, because the name now belongs to the other class.
    EXPECT_THAT(r.dropServer(gone), ::testing::UnorderedElementsAre(
                                        "class Downloader.DownLoad", "class Downloader.DownLoad_Properties",
                                        "class " + ids::kClsidAboutPage.toString(),
                                        "type library " + ids::kLibId.toString() + " 1.0", "value Settings \"Gone\""));
    r.save(reg.user);
    // Byte equality also shows that no emptied key of the gone library is left behind as a bare
    // heading.
    EXPECT_EQ(readAll(reg.user), kept);
}

// Each file says which registry it is.
TEST(Registration, ASystemWideRegistrySaysSoInItsFirstLine)
{
    Registries reg;
    Registry r;
    r.add({"K", "", "v"});
    // The same registry is saved to three paths, and the path decides the first line: the one
    // under XDG_CONFIG_HOME is per-user, the two under XDG_CONFIG_DIRS are system-wide.
    for (const auto& [file, first] : {std::pair{reg.user, "; per-user registry"},
                                      {reg.system1, "; system-wide registry"},
                                      {reg.system2, "; system-wide registry"}}) {
        r.save(file);
        EXPECT_THAT(readAll(file), ::testing::StartsWith(first)) << file;
    }
}
