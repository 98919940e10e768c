#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "tests/support/LogCapture.h"
#include "core/log/ResponseOutputter.h"
#include "tests/support/TestSupport.h"

namespace {

// Sends one standard stream into a file while it lives.
class StreamCapture {
public:
    StreamCapture(FILE* stream, const std::string& file) : stream_(stream), file_(file) {
        // Text already buffered belongs to the old destination, so it is flushed before the
        // descriptor changes.
        std::fflush(stream_);
        fd_ = ::fileno(stream_);
        // A second descriptor keeps the original destination open, to be put back later.
        saved_ = ::dup(fd_);
        int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, fd_);
        ::close(out);
    }
    ~StreamCapture() { restore(); }
    std::string text() {
        restore();
        return qvtest::readFile(file_);
    }

private:
    void restore() {
        // Both text() and the destructor come here, and the -1 set at the end makes the second
        // call do nothing.
        if (saved_ < 0) return;
        // Flushed while the descriptor still leads to the file, or the captured text would end up
        // on the real stream.
        std::fflush(stream_);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }
    FILE* stream_;
    std::string file_;
    int fd_ = -1;
    int saved_ = -1;
};

class ResponseOutputterTest : public ::testing::Test {
protected:
    // The mode outlives a test, so it goes back to the console after each one.
    void TearDown() override { setResponseOutputMode(wxString(), false); }
    qvtest::TempDir dir;
};

TEST_F(ResponseOutputterTest, ConsoleTextGoesToStandardOutputWithALineEnd) {
    setResponseOutputMode(wxString(), false);
    StreamCapture out(stdout, dir.file("stdout"));
    responseOutputter("hub1.17 in use");
    responseOutputter(wxString::FromUTF8("Z\xC3\xBCrich\n"));
    // The console route adds a line end even after a text that has its own, hence the blank line
    // at the end.
    EXPECT_EQ(out.text(), "hub1.17 in use\nZ\xC3\xBCrich\n\n");
}

TEST_F(ResponseOutputterTest, DaemonTextGoesToStandardErrorWithOneLineEnd) {
    setResponseOutputMode(wxString(), true);
    StreamCapture err(stderr, dir.file("stderr"));
    responseOutputter("Please run with sudo");
    responseOutputter("already ended\n");
    // The daemon route adds a line end only where the text lacks one.
    EXPECT_EQ(err.text(), "Please run with sudo\nalready ended\n");
}

TEST_F(ResponseOutputterTest, RedirectFileHoldsTheLastTextOnly) {
    const std::string file = dir.file("answer.txt");
    setResponseOutputMode(wxString(file), false);
    StreamCapture out(stdout, dir.file("stdout"));
    responseOutputter("first answer");
    responseOutputter(wxString::FromUTF8("LIST\n\xE6\x9C\xAC"));
    EXPECT_EQ(out.text(), "");  // nothing printed
    // Each answer replaces the previous one, and a line end is added.
    EXPECT_EQ(qvtest::readFile(file), "LIST\n\xE6\x9C\xAC\n");
}

TEST_F(ResponseOutputterTest, UnopenableRedirectFileLogsTheText) {
    // The folder does not exist, so the file cannot be created.
    setResponseOutputMode(wxString(dir.file("missing/answer.txt")), false);
    qvtest::LogCapture log;
    responseOutputter("OK");
    ASSERT_EQ(log.atLevel(wxLOG_Message).size(), 1u);
    EXPECT_EQ(log.atLevel(wxLOG_Message)[0].text, "OK");
}

// The answer file is the program's own: created owner-only, an existing one
// narrowed to owner-only and emptied, and never written through a link or
// into a node that is not a regular file of this user.
TEST_F(ResponseOutputterTest, RedirectFileIsOwnerOnlyAndNeverALink) {
    const std::string file = dir.file("answer.txt");
    setResponseOutputMode(wxString(file), false);
    responseOutputter("first");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    responseOutputter("second");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(qvtest::readFile(file), "second\n");

    const std::string target = dir.file("elsewhere.txt");
    qvtest::writeFile(target, "untouched");
    const std::string link = dir.file("link.txt");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& refused : {link, fifo}) {
        SCOPED_TRACE(refused);
        setResponseOutputMode(wxString(refused), false);
        qvtest::LogCapture log;
        responseOutputter("LIST answer");
        ASSERT_EQ(log.atLevel(wxLOG_Message).size(), 1u);
        EXPECT_EQ(log.atLevel(wxLOG_Message)[0].text, "LIST answer");
    }
    EXPECT_EQ(qvtest::readFile(target), "untouched");
}

}  // namespace
