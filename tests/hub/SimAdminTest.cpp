// The hub simulator's administration side agrees with the client's cipher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "core/crypto/AdminCipher.h"
#include "tests/support/TestSupport.h"
#include "tools/hubsim/SimAdmin.h"

namespace {

std::vector<uint8_t> clientCipher(bool encipher, const std::string& pw, std::vector<uint8_t> data) {
    std::vector<unsigned char> key(pw.begin(), pw.end());
    if (key.size() < 8) key.resize(8, 0);
    std::vector<uint8_t> out(data.size());
    const bool ok = encipher ? encryptBufferCfb(key.data(), int(key.size()), data.data(), out.data(), int(data.size()))
                             : decryptBufferCfb(key.data(), int(key.size()), data.data(), out.data(), int(data.size()));
    EXPECT_TRUE(ok);
    return out;
}

struct Answer {
    std::string a, b, c;
};

Answer ask(hubsim::SimAdmin& admin, const std::string& pw, const std::string& a, const std::string& b,
           const std::string& c) {
    const std::vector<uint8_t> reply = admin.answer(clientCipher(true, pw, hubsim::remoteExecRecord(a, b, c)));
    const std::vector<uint8_t> p = clientCipher(false, pw, reply);
    EXPECT_GE(p.size(), 12u);
    if (p.size() < 12) return {};
    auto len = [&](size_t at) { return size_t(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | p[at + 3] << 24); };
    const size_t la = len(0), lb = len(4), lc = len(8);
    EXPECT_EQ(p.size(), 12 + la + lb + lc);
    const std::string s(p.begin() + 12, p.end());
    return {s.substr(0, la), s.substr(la, lb), s.substr(la + lb, lc)};
}

}  // namespace

TEST(SimAdmin, DialogBlockDeciphersWithTheClientsCipher) {
    hubsim::SimAdmin admin("hubpass", "<?xml version=\"1.0\"?><resource/>");
    const std::vector<uint8_t> plain = clientCipher(false, "hubpass", admin.dialogBlock());
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "<?xml version=\"1.0\"?><resource/>");
}

TEST(SimAdmin, AnswersConfigurationAndFileRequestsAndTakesANewPassword) {
    hubsim::SimAdmin admin("hubpass", "<?xml?>");
    EXPECT_EQ(ask(admin, "hubpass", "set:port", "done", "7575").a, "ok");
    EXPECT_EQ(admin.config("port"), "7575");
    const Answer got = ask(admin, "hubpass", "get:port", "gotPort", "");
    EXPECT_EQ(got.a, "7575");
    EXPECT_EQ(got.b, "gotPort");
    ask(admin, "hubpass", "put:f", "done", "00ff41");
    EXPECT_EQ(admin.file("f"), (std::vector<uint8_t>{0x00, 0xff, 0x41}));
    admin.setFile("big", std::vector<uint8_t>(1500, 0x5a));
    const Answer first = ask(admin, "hubpass", "chunk:big", "gotChunk", "0");
    EXPECT_EQ(first.a.size(), 2048u);
    EXPECT_EQ(first.c, "1024");
    const Answer second = ask(admin, "hubpass", "chunk:big", "gotChunk", "1024");
    EXPECT_EQ(second.a.size(), 2 * 476u);
    EXPECT_EQ(second.c, "1500");

    std::vector<uint8_t> pw = {'n', 'e', 'w', 'p', 'a', 's', 's', 0};
    admin.setPassword(clientCipher(true, "hubpass", pw));
    EXPECT_EQ(admin.password(), "newpass");
    EXPECT_TRUE(admin.answer(clientCipher(true, "hubpass", hubsim::remoteExecRecord("get:port", "x", ""))).empty());
}

TEST(SimAdmin, KeepsItsFilesInTheFolderGivenAndSendsAnswersNobodyAskedFor) {
    qvtest::TempDir dir;
    qvtest::writeFile(dir.file("seed.bin"), "ABC");
    hubsim::SimAdmin admin("hubpass", "<?xml?>", dir.path());
    const Answer chunk = ask(admin, "hubpass", "chunk:seed.bin", "gotChunk", "0");
    EXPECT_EQ(chunk.a, "414243");
    EXPECT_EQ(chunk.c, "3");
    ask(admin, "hubpass", "put:up.bin", "done", "4a4b");
    ask(admin, "hubpass", "put:up.bin", "done", "4c");
    EXPECT_EQ(qvtest::readFile(dir.file("up.bin")), "JKL");
    // A name that could leave the folder stays in memory only.
    ask(admin, "hubpass", "put:../qv-simadmin-escape", "done", "41");
    EXPECT_EQ(admin.file("../qv-simadmin-escape"), (std::vector<uint8_t>{0x41}));
    EXPECT_NE(access((dir.path() + "/../qv-simadmin-escape").c_str(), F_OK), 0);

    const std::vector<uint8_t> p = clientCipher(false, "hubpass", admin.unaskedAnswer("gotValue", "stray"));
    EXPECT_EQ(p, hubsim::remoteExecRecord("stray", "gotValue", ""));
}
