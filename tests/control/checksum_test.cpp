// The Checksum property: a file that does not have the digest a host asked
// for never takes its name, whether it was downloaded whole, continued from
// a part, or found whole already; the failure is the control's own, with
// its cause. Against the loopback server.
#include "support/Harness.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <openssl/evp.h>

#include <filesystem>
#include <optional>

using namespace dl;
using namespace dl::test;
using ::testing::Contains;
using ::testing::Not;

namespace {

std::string sha256(const std::string& bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &size, EVP_sha256(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < size; ++i)
        hex += std::string{kDigits[md[i] >> 4], kDigits[md[i] & 0xF]};
    return hex;
}

const std::string kComplete = "DLComplete";
const std::string kEarlier = "earlier copy";

std::optional<std::string> contentOf(const std::string& path)
{
    return std::filesystem::exists(path) ? std::optional(readFile(path)) : std::nullopt;
}

struct Checksums : ::testing::Test {
    TempDir dir;
    TestServer server;
    const std::string body = generatedBytes(61, 0, 90000);
    const std::string right = "sha-256=" + sha256(body);
    const std::string wrong = "sha-256=" + sha256("some other file");
    const std::string mismatch = "checksum mismatch: expected " + sha256("some other file") + ", got " + sha256(body);
    const std::string target = dir.file("f.bin");
    const std::string part = target + ".part";

    void SetUp() override
    {
        Resource res;
        res.body = body;
        res.etag = "\"f1\"";
        server.resource("/f.bin", res);
    }
    void aim(ControlFixture& f, const std::string& checksum)
    {
        f.let(ids::disp::kChecksum, fromUtf8(checksum));
        f.client.setChunk(4096);
        f.setUrl(server.url("/f.bin"));
        f.setSaveLocation(target);
    }
    void expectRefused(ControlFixture& f)
    {
        EXPECT_THAT(f.log.events, Not(Contains(kComplete)));
        EXPECT_EQ(f.log.events.back(), "DLECode:1");
        const DownLoadFailure failure = f.client.lastFailure();
        EXPECT_EQ(failure.kind, ids::error_kind::kOther);
        EXPECT_EQ(toUtf8(failure.cause), mismatch);
    }
};

} // namespace

// DownLoad: the body goes beside the name until it is whole and checked.
TEST_F(Checksums, ADownloadTakesTheNameOnlyWithTheRightDigest)
{
    struct Case {
        const char* name;
        bool earlier;
        bool matches;
        std::optional<std::string> named, inPart;
    } cases[] = {
        {"right", false, true, body, std::nullopt},
        {"right, over an earlier copy", true, true, body, std::nullopt},
        {"wrong", false, false, std::nullopt, body},
        {"wrong, over an earlier copy", true, false, kEarlier, body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target);
        std::filesystem::remove(part);
        if (c.earlier)
            writeFile(target, kEarlier);
        ControlFixture f;
        aim(f, c.matches ? right : wrong);
        f.control->getFileInformation();
        f.log.clear();
        f.control->downLoad();
        if (c.matches) {
            EXPECT_THAT(f.log.events, Contains(kComplete));
            EXPECT_EQ(f.client.lastFailure().kind, ids::error_kind::kNone);
        } else {
            expectRefused(f);
        }
        EXPECT_EQ(contentOf(target), c.named);
        EXPECT_EQ(contentOf(part), c.inPart);
        EXPECT_THAT(hiddenFiles(dir.path()), ::testing::IsEmpty());
    }
}

// DLResume: the digest runs over the part first, then over what the range
// brings; a part found whole is checked too. A file continued under its own
// name that fails goes to the part's name.
TEST_F(Checksums, AResumeChecksThePartAndWhatItAdds)
{
    struct Case {
        const char* name;
        std::optional<std::string> named, inPart; // before
        bool matches;
        std::optional<std::string> namedAfter, inPartAfter;
    } cases[] = {
        {"the part beside an earlier copy", kEarlier, body.substr(0, 40000), true, body, std::nullopt},
        {"the same, wrong", kEarlier, body.substr(0, 40000), false, kEarlier, body},
        {"the file itself", body.substr(0, 40000), std::nullopt, true, body, std::nullopt},
        {"the same, wrong", body.substr(0, 40000), std::nullopt, false, std::nullopt, body},
        {"the file whole already", body, std::nullopt, true, body, std::nullopt},
        {"the same, wrong", body, std::nullopt, false, std::nullopt, body},
        {"a part of another file", std::string(40000, 'x'), std::nullopt, true, std::nullopt,
         std::string(40000, 'x') + body.substr(40000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target);
        std::filesystem::remove(part);
        if (c.named)
            writeFile(target, *c.named);
        if (c.inPart)
            writeFile(part, *c.inPart);
        ControlFixture f;
        aim(f, c.matches ? right : wrong);
        f.control->getFileInformation();
        f.log.clear();
        f.control->dlResume();
        if (c.namedAfter == body) {
            EXPECT_THAT(f.log.events, Contains(kComplete));
        } else if (c.matches) { // right for the file, wrong for what the part held
            EXPECT_THAT(f.log.events, Not(Contains(kComplete)));
            EXPECT_THAT(toUtf8(f.client.lastFailure().cause),
                        ::testing::StartsWith("checksum mismatch: expected " + right.substr(8) + ", got "));
        } else {
            expectRefused(f);
        }
        EXPECT_EQ(contentOf(target), c.namedAfter);
        EXPECT_EQ(contentOf(part), c.inPartAfter);
    }
}

// Set but empty, the control writes as a classic host expects: the bytes
// under the name from the first chunk on.
TEST_F(Checksums, EmptyIsNoChecksum)
{
    ControlFixture f;
    aim(f, "");
    bool namedEarly = false;
    f.log.handler = [&](com::DispId id, std::span<com::Variant>) {
        if (id == ids::event::kRecievedBytes)
            namedEarly = namedEarly || std::filesystem::exists(target);
    };
    f.control->getFileInformation();
    f.control->downLoad();
    EXPECT_THAT(f.log.events, Contains(kComplete));
    EXPECT_TRUE(namedEarly);
    EXPECT_EQ(contentOf(target), body);
    EXPECT_EQ(f.client.checksum(), u"");
}
