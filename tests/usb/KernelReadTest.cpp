// The bridge's reads from a kernel connection go through a small read-ahead:
// whatever way the kernel's bytes are cut into writes, every read gets
// exactly the bytes that follow the previous one, and the end of the stream
// shows as a short count with errno 0.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "usb/KernelConnection.h"
#include "usb/KernelLink.h"

namespace {

struct Case {
    const char* name;
    std::vector<size_t> writes;  // the sender's pieces, in order
    std::vector<size_t> reads;   // the reader's requests, in order
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + (i >> 8));
    return bytes;
}

size_t total(const std::vector<size_t>& sizes) {
    size_t sum = 0;
    for (size_t s : sizes) sum += s;
    return sum;
}

constexpr size_t Ahead = KernelConnection::ReadAhead::Size;

class KernelRead : public ::testing::TestWithParam<Case> {};

TEST_P(KernelRead, EveryReadGetsTheBytesThatFollow) {
    const Case& c = GetParam();
    ASSERT_EQ(total(c.writes), total(c.reads));
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    KernelConnection connection(UniqueFd(fds[0]), "");
    const std::vector<uint8_t> sent = pattern(total(c.writes));
    std::thread writer([&] {
        size_t at = 0;
        for (size_t piece : c.writes) {
            size_t done = 0;
            while (done < piece) {
                const ssize_t w = ::write(fds[1], sent.data() + at + done, piece - done);
                if (w <= 0) return;
                done += size_t(w);
            }
            at += piece;
        }
    });
    std::vector<uint8_t> got;
    for (size_t n : c.reads) {
        std::vector<uint8_t> part(n);
        ASSERT_EQ(KernelLink::readBuffered(connection, part.data(), n), ssize_t(n));
        got.insert(got.end(), part.begin(), part.end());
    }
    writer.join();
    EXPECT_TRUE(got == sent);
    // Then the sender closes: a read gets nothing, with errno 0.
    ::close(fds[1]);
    uint8_t more[48];
    EXPECT_EQ(KernelLink::readBuffered(connection, more, sizeof more), 0);
    EXPECT_EQ(errno, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, KernelRead,
    ::testing::Values(
        Case{"HeaderAndDataInOneWrite", {48 + 512}, {48, 512}},
        Case{"SeveralRequestsInOneWrite", {4 * (48 + 512) + 48}, {48, 512, 48, 512, 48, 512, 48, 512, 48}},
        Case{"HeaderInPieces", {10, 20, 18, 512}, {48, 512}},
        Case{"DataLongerThanTheReadAhead", {48 + 3 * Ahead + 5, 48}, {48, 3 * Ahead + 5, 48}},
        Case{"ReadsAroundTheReadAheadSize", {48 + Ahead - 49, 1, Ahead, Ahead + 1, 48},
             {48, Ahead - 48, Ahead, Ahead + 1, 48}},
        Case{"OneByteWrites", std::vector<size_t>(100, 1), {48, 52}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(KernelReadEnd, AStreamThatEndsInsideAReadGivesTheShortCountWithErrnoZero) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    KernelConnection connection(UniqueFd(fds[0]), "");
    const std::vector<uint8_t> sent = pattern(48 + 100);
    ASSERT_EQ(::write(fds[1], sent.data(), sent.size()), ssize_t(sent.size()));
    ::close(fds[1]);
    std::vector<uint8_t> header(48), data(512);
    ASSERT_EQ(KernelLink::readBuffered(connection, header.data(), header.size()), 48);
    EXPECT_EQ(KernelLink::readBuffered(connection, data.data(), data.size()), 100);
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, sent.begin() + 48));
}

}  // namespace
