// The dlprops program: its command line, its controls, its frame.
#include "tools/dlprops/DlProps.h"

#include "downloader/Identifiers.h"
#include "downloader/Registry.h"
#include "tools/dlprops/BagControls.h"
#include "tools/dlprops/PropertyFrame.h"

#include <QFile>

#include <cstdio>
#include <cstring>
#include <optional>

namespace dl::props {

namespace {

using namespace dl::com;

// Reads the command line, opens the controls and runs the property dialog over them, turning the
// outcome into an exit status. Parsing either fills the list of bags or sets a status after
// printing its text, and the run returns that status before doing anything else. Otherwise it
// resolves the property name, opens the controls, creates the pages the first control lists, and
// hands objects, pages and a save callback to the frame. Failures between parsing and the dialog
// go through one helper that prints to stderr and yields 2.
const char kUsage[] = "usage: dlprops [--property NAME] BAG...\n"
                      "Shows the property pages of one DownLoad control (Downloader.DownLoad) per\n"
                      "property-bag file; OK and Apply save each control to its file. A file that\n"
                      "does not exist starts a new control.\n"
                      "\n"
                      "options:\n"
                      "  --property NAME  open on the page the property NAME leads to\n"
                      "  -h, --help       show this text\n"
                      "\n"
                      "Exit status 0 after OK, 1 after Cancel (what Apply saved stays saved), 2 when\n"
                      "the files or the control could not be opened.\n"
                      "Environment: DL_REGISTRY_FILE (component registry).\n";

int fail(const std::string& text)
{
    std::fprintf(stderr, "dlprops: %s\n", text.c_str());
    return 2;
}

} // namespace

Arguments parseArguments(const QStringList& args)
{
    Arguments a;
    auto usageError = [&a](const std::string& why) {
        std::fprintf(stderr, "dlprops: %s\n%s", why.c_str(), kUsage);
        a.exitNow = 2;
        return a;
    };
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString arg = args[i];
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            a.exitNow = 0;
            return a;
        }
        if (arg == QLatin1String("--property")) {
            if (i + 1 >= args.size())
                return usageError("--property needs a NAME");
            // Takes the next argument and steps past it: in "dlprops --property Url a.bag" i moves
            // from 1 to 2 here, and the loop goes on at 3 with a.bag.
            a.property = args[++i].toStdString();
        } else if (arg == QLatin1String("--")) {
            // After a bare -- the rest are file names, even with a leading dash. Sharing i with
            // the outer loop ends that loop too.
            for (++i; i < args.size(); ++i)
                a.bags.emplace_back(QFile::encodeName(args[i]).toStdString());
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            return usageError("unknown option " + arg.toStdString());
        } else {
            // A lone dash also lands here as a file name, since the option test wants more than
            // one character.
            a.bags.emplace_back(QFile::encodeName(arg).toStdString());
        }
    }
    if (a.bags.empty())
        return usageError("no property bag file named");
    return a;
}

int runDlprops(const QStringList& args)
{
    const Arguments parsed = parseArguments(args);
    if (parsed.exitNow)
        return *parsed.exitNow;
    const std::vector<std::filesystem::path>& bags = parsed.bags;
    const std::string& property = parsed.property;
    const std::optional<DownLoadProperty> named = property.empty() ? std::nullopt : downLoadPropertyNamed(property);
    if (!property.empty() && !named)
        return fail("DownLoad has no property " + property);

    Opened opened = openControls(bags);
    if (!opened.error.empty())
        return fail(opened.error);

    // Every control is of one class: the first names the pages.
    const DownLoadClient& first = opened.controls.front().control;
    std::vector<FramePage> pages;
    for (const Guid& clsid : first.propertyPages()) {
        Ptr<PropertyPage> page;
        const CreateResult made = createInstance(clsid, kIidPropertyPage, page.put());
        if (!hr::succeeded(made.hr) || !page)
            return fail(made.error.empty() ? "cannot create the page " + clsid.toString() : made.error);
        pages.push_back({clsid, std::move(page)});
    }
    if (pages.empty())
        return fail("the control names no property pages");

    std::vector<Ptr<Unknown>> objects;
    for (const auto& c : opened.controls)
        objects.push_back(c.control.object());
    std::vector<BagControl>& controls = opened.controls;
    PropertyFrame frame(std::move(objects), std::move(pages), [&controls] { return saveControls(controls); });
    frame.setWindowTitle(bags.size() == 1
                             ? QString::fromStdString(bags.front().filename().string()) + QStringLiteral(" Properties")
                             : QStringLiteral("%1 DownLoad controls Properties").arg(bags.size()));
    if (named) {
        const Guid page = first.pageForProperty(*named);
        if (page.isNull() || !frame.showPage(page))
            std::fprintf(stderr, "dlprops: %s leads to no page\n", property.c_str());
    }
    return frame.exec() == QDialog::Accepted ? 0 : 1;
}

} // namespace dl::props
