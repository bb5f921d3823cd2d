// Form2 with a hand-off from the browser: its cookies reach only the host
// they belong to, its referrer and user agent go with the request, and the
// reply's Content-Disposition names a file the hand-off left to it. Against
// the loopback test server, with the registered Downloader library.
#include "downloader/DownLoadClient.h"
#include "platform/qt/QtServices.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tools/loopback/TestServer.h"
#include "window/Form2.h"
#include "window/HandOff.h"
#include "window/HandOffWriter.h"

#include <QLabel>
#include <QTest>

#include <filesystem>

using namespace dl;
using namespace dl::window;
using dl::test::TempDir;
using dl::test::TestServer;
namespace fs = std::filesystem;

namespace {

struct QuietServices : QtServices {
    std::vector<std::u16string> boxes;
    int messageBox(std::u16string_view text, std::u16string_view, int) override
    {
        boxes.emplace_back(text);
        return box::kOk;
    }
};

struct NoRunner : ProgramRunner {
    bool run(std::u16string_view, int) override { return true; }
};

// Whether the registered control has a member: some of the browser's
// settings come with a newer build of the control than this window's.
bool controlHas(DownLoadProperty p)
{
    const DownLoadClient client(ids::kProgIdDownLoad);
    return !client.value(p).isEmpty();
}

const std::string kSignIn = "<html>Please sign in</html>";
const std::string kFile(3000, 'f');

// A site whose file needs the user's sign-in: without the cookie it answers
// 200 with its sign-in page, as such sites do.
void serveSignedIn(TestServer& site, const std::string& path)
{
    site.handle(path, [](const dl::test::RecordedRequest& r) {
        const bool signedIn = r.header("Cookie").value_or("").find("sid=s3cr3t") != std::string::npos;
        return dl::test::Reply{.body = signedIn ? kFile : kSignIn};
    });
}

struct Window {
    TempDir dir;
    QuietServices services;
    NoRunner runner;
    std::unique_ptr<Form2> form;

    void handOff(const std::string& url, const std::string& file, const HandOffExtras& extras)
    {
        dl::test::writeFile(dir.file(kHandOffName), handOffBytes(url, file, "tester", extras));
        Form2Options o;
        o.folder = dir.path();
        o.runner = &runner;
        o.services = &services;
        form = std::make_unique<Form2>(std::move(o));
        form->Load();
    }
    fs::path saved(const std::string& name) const { return dir.path() / "My Downloaded Files" / name; }
    QString text(const char* name) const { return form->findChild<QLabel*>(name)->text(); }
};

const HandOffExtras kBrowser{.cookies = "sid=s3cr3t; lang=en",
                             .referrer = "http://127.0.0.1/page.html",
                             .userAgent = "Mozilla/5.0 (X11; Linux x86_64) Test/1.0"};

} // namespace

class TestForm2Browser : public QObject {
    Q_OBJECT

    TempDir registryDir_;

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(fetchpane);
        const std::string registry = registryDir_.file("registry.ini");
        qputenv("DL_REGISTRY_FILE", QByteArray::fromStdString(registry));
        const auto r = dl::test::runProcess({DLREG, DOWNLOADER_LIBRARY}, {{"DL_REGISTRY_FILE", registry}});
        QVERIFY2(r.status == 0, r.err.c_str());
    }

    // The signed-in file, not the sign-in page; the browser's referrer and
    // user agent with it; and after a redirect to another host, no cookie.
    void theBrowsersSignInReachesOnlyItsOwnHost()
    {
        if (!controlHas(DownLoadProperty::Cookies))
            QSKIP("the registered control has no Cookies setting yet");
        TestServer site, elsewhere;
        serveSignedIn(site, "/private/report.bin");
        const std::string away = "http://localhost:" + std::to_string(elsewhere.port()) + "/landing/report.bin";
        site.reply("/private/away", {.status = "HTTP/1.1 302 Found", .headers = {{"Location", away}}});
        elsewhere.reply("/landing/report.bin", {.body = kFile});

        Window win;
        win.handOff(site.url("/private/report.bin"), "report.bin", kBrowser);
        QVERIFY2(win.form->completed(), qPrintable(win.form->failureText()));
        QCOMPARE(dl::test::readFile(win.saved("report.bin")), kFile);
        for (const auto& r : site.requests()) {
            QCOMPARE(r.header("Referer").value_or(""), kBrowser.referrer);
            QCOMPARE(r.header("User-Agent").value_or(""), kBrowser.userAgent);
        }

        Window redirected;
        redirected.handOff(site.url("/private/away"), "away.bin", kBrowser);
        QVERIFY2(redirected.form->completed(), qPrintable(redirected.form->failureText()));
        QVERIFY(!elsewhere.requests().empty());
        for (const auto& r : elsewhere.requests())
            QVERIFY2(!r.header("Cookie"), "the cookie went to another host");
    }

    // Left to the reply (fetchpane-open without FILE, a browser that knows no
    // name), the file takes the name in Content-Disposition, made safe; a
    // name the hand-off gives stays.
    void theReplyNamesAFileTheHandOffLeftToIt()
    {
        if (!controlHas(DownLoadProperty::ContentDisposition))
            QSKIP("the registered control does not give the reply's Content-Disposition yet");
        TestServer site;
        site.reply("/get", {.headers = {{"Content-Disposition",
                                         "attachment; filename=\"resume.txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9.txt"}},
                            .body = "cv"});
        site.reply("/sneaky",
                   {.headers = {{"Content-Disposition", "attachment; filename=\"../../.profile\""}}, .body = "x"});
        const struct {
            const char* path;
            const char* file; // in the hand-off
            bool leftToReply;
            const char* saved;
        } cases[] = {
            {"/get", "get", true, "r\xC3\xA9sum\xC3\xA9.txt"},
            {"/get", "mine.txt", false, "mine.txt"},
            {"/sneaky", "sneaky", true, "profile"},
        };
        for (const auto& c : cases) {
            Window win;
            HandOffExtras extras;
            extras.nameFromAddress = c.leftToReply;
            win.handOff(site.url(c.path), c.file, extras);
            QVERIFY2(win.form->completed(), qPrintable(win.form->failureText()));
            QVERIFY2(fs::exists(win.saved(c.saved)), c.saved);
            QCOMPARE(win.text("CurFile"), QString::fromUtf8(c.saved));
        }
    }

    // A launcher's checksum line: the right file is saved; a wrong one is
    // not saved under its name, the window says why, and the earlier copy
    // is back in place.
    void aLaunchersChecksumRefusesAWrongFile()
    {
        if (!controlHas(DownLoadProperty::Checksum))
            QSKIP("the registered control has no Checksum setting yet");
        TestServer site;
        const std::string body = "the installer, version 2";
        const std::string right = "sha-256=f4ad4cfab24d841f9cfae955167fd91774adf991db7160b9618325f0c6ef1647";
        const std::string wrong = "sha-256=" + std::string(64, '0');
        site.reply("/setup.bin", {.body = body});
        for (const bool good : {false, true}) {
            Window win;
            fs::create_directories(win.saved("setup.bin").parent_path());
            dl::test::writeFile(win.saved("setup.bin").string(), "the installer, version 1");
            HandOffExtras extras;
            extras.checksum = good ? right : wrong;
            win.handOff(site.url("/setup.bin"), "setup.bin", extras);
            if (good) {
                QVERIFY2(win.form->completed(), qPrintable(win.form->failureText()));
                QCOMPARE(dl::test::readFile(win.saved("setup.bin").string()), body);
            } else {
                QVERIFY(!win.form->completed());
                QVERIFY2(win.form->failureText().contains("checksum mismatch: expected " +
                                                          QString::fromStdString(std::string(64, '0'))),
                         qPrintable(win.form->failureText()));
                QCOMPARE(dl::test::readFile(win.saved("setup.bin").string()), std::string("the installer, version 1"));
            }
        }
    }

    // A timeout the control cannot use, from the environment, is refused
    // with a cause that names it, as dlcli and the binding refuse it, and
    // nothing is fetched: not a wait of the default 60 s.
    void aBadTimeoutInTheEnvironmentIsRefusedByName()
    {
        if (!controlHas(DownLoadProperty::HeaderTimeout))
            QSKIP("the registered control takes no request settings yet");
        TestServer site;
        site.reply("/f.bin", {.body = "x"});
        qputenv("DOWNLOADER_HEADER_TIMEOUT", "2s");
        Window win;
        win.handOff(site.url("/f.bin"), "f.bin", {});
        qunsetenv("DOWNLOADER_HEADER_TIMEOUT");
        QVERIFY(!win.form->completed());
        QVERIFY2(win.form->failureText().contains("DOWNLOADER_HEADER_TIMEOUT") &&
                     win.form->failureText().contains("2s"),
                 qPrintable(win.form->failureText()));
        QCOMPARE(site.requestCount(), std::size_t{0});
    }
};

QTEST_MAIN(TestForm2Browser)
#include "tst_form2_browser.moc"
