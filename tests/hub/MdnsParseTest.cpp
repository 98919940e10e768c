// Reading multicast DNS answers: well-formed answers name the hub; every
// malformed one (truncated, bad or looping pointers, another service, records
// of the wrong size) yields no hub, or only what is well formed, and never
// reads outside the datagram (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hub/LiteLookupService.h"
#include "hub/MdnsCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes DNS messages without compression unless asked.
class DnsWriter {
public:
    // The constructor lays down the 12-byte header, so the first question or record starts at
    // offset 12, where the compression pointers in these tests aim. The four counts are written as
    // given and not compared with what is added later: a test must keep them in step with its
    // records, or get them wrong on purpose.
    DnsWriter(uint16_t questions, uint16_t answers, uint16_t authorities, uint16_t additionals) {
        u16(0);
        // 0x8400 sets the response bit and the authoritative-answer bit.
        u16(0x8400);
        u16(questions);
        u16(answers);
        u16(authorities);
        u16(additionals);
    }
    void u8(uint8_t v) { b.push_back(v); }
    // DNS fields go out high byte first: port 7575 is 0x1D97 and is written as 1D 97.
    void u16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    // Puts a length byte before each label and a zero byte at the end: "hub1.local" becomes 4 hub1
    // 5 local 0. A trailing dot changes nothing, because the loop stops once start reaches the
    // end, and an empty string gives the lone zero byte. Labels must stay within 63 bytes, since
    // the top two bits of a length byte mark a pointer.
    void name(const std::string& dotted) {
        size_t start = 0;
        while (start < dotted.size()) {
            size_t dot = dotted.find('.', start);
            if (dot == std::string::npos) dot = dotted.size();
            u8(static_cast<uint8_t>(dot - start));
            for (size_t i = start; i < dot; ++i) u8(static_cast<uint8_t>(dotted[i]));
            start = dot + 1;
        }
        u8(0);
    }
    void question(const std::string& n) {
        name(n);
        // Type 12 is PTR, class 1 is IN.
        u16(12);
        u16(1);
    }
    // A record with its data given raw; `length` overrides RDLENGTH.
    void record(const std::string& owner, uint16_t type, const Bytes& data, int length = -1) {
        name(owner);
        u16(type);
        // Class IN with the top bit set, which multicast DNS uses as the cache-flush mark; a
        // reader must still take the record as IN. The TTL after it is 120 seconds.
        u16(0x8001);
        u32(120);
        // The override changes only the count, never the data: four bytes written with a length of
        // 400 make a record that claims to run on far beyond the datagram.
        u16(static_cast<uint16_t>(length < 0 ? data.size() : static_cast<size_t>(length)));
        b.insert(b.end(), data.begin(), data.end());
    }
    // Borrows name() from a throwaway writer, whose header has to be cleared away first. The
    // result holds no pointers, so it can be placed at any offset of any message.
    static Bytes nameBytes(const std::string& dotted) {
        DnsWriter w(0, 0, 0, 0);
        w.b.clear();
        w.name(dotted);
        return w.b;
    }
    static Bytes srv(uint16_t port, const std::string& target) {
        // The four zero bytes are priority and weight; the port takes bytes 4 and 5, and the
        // target name starts at byte 6.
        Bytes d = {0, 0, 0, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
        Bytes t = nameBytes(target);
        d.insert(d.end(), t.begin(), t.end());
        return d;
    }
    // The text must be at most 255 bytes long, as its length is stored in one byte.
    static Bytes txt(const std::string& first) {
        Bytes d(1 + first.size());
        d[0] = static_cast<uint8_t>(first.size());
        std::copy(first.begin(), first.end(), d.begin() + 1);
        return d;
    }
    Bytes b;
};

// Service stands without ".local" because readResponse is given it in that form; record owners
// need the full name, so the tests append the rest.
const std::string Service = "_qvusb._tcp";
const std::string Instance = "hub1._qvusb._tcp.local";
const std::string Target = "hub1.local";

// The answer a responder gives: PTR, then SRV, TXT and A as additionals.
Bytes goodAnswer(bool withAaaa = false, bool withA = true) {
    // SRV and TXT are the fixed two additionals and each address adds one, so the default answer
    // counts three. The flags must match the records written below, or the header would disagree
    // with the body.
    DnsWriter w(1, 1, 0, 2 + (withA ? 1 : 0) + (withAaaa ? 1 : 0));
    w.question(Service + ".local");
    w.record(Service + ".local", 12, DnsWriter::nameBytes(Instance));
    // The records form a chain: the instance name owns SRV and TXT, and the SRV target owns the
    // addresses. Types are 33 for SRV, 16 for TXT, 1 for A and 28 for AAAA.
    w.record(Instance, 33, DnsWriter::srv(7575, Target));
    w.record(Instance, 16, DnsWriter::txt("hub-one"));
    if (withA) w.record(Target, 1, {192, 0, 2, 7});
    if (withAaaa) w.record(Target, 28, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    return w.b;
}

// Keeps just the first hub. When none is found, the output is reset to a default HubAnswer, so a
// caller that reuses one variable never sees values from an earlier call.
bool read(const Bytes& m, HubAnswer& a, const std::string& service = Service) {
    const std::vector<HubAnswer> hubs = mdns::readResponse(m.data(), m.size(), service);
    a = hubs.empty() ? HubAnswer() : hubs.front();
    return !hubs.empty();
}

}  // namespace

TEST(MdnsParse, WellFormedAnswerNamesTheHub) {
    HubAnswer a;
    ASSERT_TRUE(read(goodAnswer(), a));
    EXPECT_EQ(a.ipv4Text, "192.0.2.7");
    EXPECT_EQ(a.ipv6Text, "");
    EXPECT_EQ(a.port, 7575);
    EXPECT_EQ(a.name, "hub-one");
}

// One answer may advertise several hubs: every one of them is offered, each
// with its own port, name and address; an instance without an address is
// left out and does not hide the others.
TEST(MdnsParse, EveryHubOfADatagramIsRead) {
    // Three PTR answers, then ten additionals: SRV and TXT for three hubs make six, the SRV of
    // "nohub" is the seventh, and three addresses complete the count.
    DnsWriter w(1, 3, 0, 10);
    w.question(Service + ".local");
    for (const char* n : {"hub1", "hub2", "hub3"})
        w.record(Service + ".local", 12, DnsWriter::nameBytes(std::string(n) + "." + Service + ".local"));
    w.record("hub1." + Service + ".local", 33, DnsWriter::srv(7001, "one.local"));
    w.record("hub1." + Service + ".local", 16, DnsWriter::txt("hub-one"));
    w.record("hub2." + Service + ".local", 33, DnsWriter::srv(7002, "two.local"));
    w.record("hub2." + Service + ".local", 16, DnsWriter::txt("hub-two"));
    w.record("hub3." + Service + ".local", 33, DnsWriter::srv(7003, "three.local"));
    w.record("hub3." + Service + ".local", 16, DnsWriter::txt("hub-three"));
    // No record gives an address for none.local, so this instance must be missing from the result,
    // which therefore has three entries and not four.
    w.record("nohub." + Service + ".local", 33, DnsWriter::srv(7004, "none.local"));
    w.record("one.local", 1, {192, 0, 2, 1});
    w.record("two.local", 28, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
    w.record("three.local", 1, {192, 0, 2, 3});
    const std::vector<HubAnswer> hubs = mdns::readResponse(w.b.data(), w.b.size(), Service);
    // The size must be asserted before the entries are indexed; a shorter result would otherwise
    // be read past its end.
    ASSERT_EQ(hubs.size(), 3u);
    EXPECT_EQ(hubs[0].name, "hub-one");
    EXPECT_EQ(hubs[0].port, 7001);
    EXPECT_EQ(hubs[0].ipv4Text, "192.0.2.1");
    EXPECT_EQ(hubs[1].name, "hub-two");
    EXPECT_EQ(hubs[1].port, 7002);
    EXPECT_EQ(hubs[1].ipv6Text, "2001:db8::2");
    EXPECT_EQ(hubs[1].ipv4Text, "");
    EXPECT_EQ(hubs[2].name, "hub-three");
    EXPECT_EQ(hubs[2].port, 7003);
    EXPECT_EQ(hubs[2].ipv4Text, "192.0.2.3");
}

TEST(MdnsParse, BothAddressKindsAreKeptAndAnIpv6OnlyHubIsFound) {
    HubAnswer a;
    ASSERT_TRUE(read(goodAnswer(true), a));
    EXPECT_EQ(a.ipv4Text, "192.0.2.7");
    EXPECT_EQ(a.ipv6Text, "2001:db8::1");
    // The same variable is reused, so the empty IPv4 text below also shows that nothing is carried
    // over from the first answer.
    ASSERT_TRUE(read(goodAnswer(true, false), a));
    EXPECT_EQ(a.ipv4Text, "");
    EXPECT_EQ(a.ipv6Text, "2001:db8::1");
}

TEST(MdnsParse, CompressedNamesAreFollowed) {
    // The owner names point back at the question's name.
    DnsWriter w(1, 0, 0, 3);
    w.question(Service + ".local");  // at 12
    // "hub1" + pointer to the service name at 12.
    Bytes owner = {4, 'h', 'u', 'b', '1', 0xC0, 12};
    // Takes the owner as raw bytes, since record() accepts only dotted text and cannot write a
    // pointer. The class is plain 1 here, so the form without the cache-flush bit is covered as
    // well.
    auto rec = [&](const Bytes& ownerBytes, uint16_t type, const Bytes& data) {
        w.b.insert(w.b.end(), ownerBytes.begin(), ownerBytes.end());
        w.u16(type);
        w.u16(1);
        w.u32(120);
        w.u16(static_cast<uint16_t>(data.size()));
        w.b.insert(w.b.end(), data.begin(), data.end());
    };
    // The question fills 23 bytes after the header, which puts this owner at offset 35. That fits
    // the low byte of a pointer, so the first pointer byte can stay a plain 0xC0.
    const size_t srvOwnerAt = w.b.size();
    rec(owner, 33, DnsWriter::srv(9000, Target));
    // TXT owned by a pointer to the SRV record's owner (a pointer to a name
    // that itself ends in a pointer).
    rec({0xC0, static_cast<uint8_t>(srvOwnerAt)}, 16, DnsWriter::txt("compressed"));
    rec(DnsWriter::nameBytes(Target), 1, {10, 1, 2, 3});
    HubAnswer a;
    ASSERT_TRUE(read(w.b, a));
    EXPECT_EQ(a.port, 9000);
    EXPECT_EQ(a.name, "compressed");
    EXPECT_EQ(a.ipv4Text, "10.1.2.3");
}

TEST(MdnsParse, EveryTruncationIsReadSafely) {
    const Bytes full = goodAnswer(true);
    for (size_t n = 0; n < full.size(); ++n) {
        // Each cut is copied into a vector of its own, so that the bytes after the cut are not
        // simply there to be read. The first pass hands over an empty datagram.
        Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
        HubAnswer a;
        // A cut datagram may still hold SRV and A whole; it must never
        // name anything the bytes do not say.
        if (read(cut, a)) {
            // The A record comes before the AAAA record, so a cut that still yields a hub must
            // have kept the IPv4 address. The IPv6 text is not checked, as its record may be the
            // one cut off.
            EXPECT_EQ(a.port, 7575) << n;
            EXPECT_EQ(a.ipv4Text, "192.0.2.7") << n;
        }
    }
}

// One row of the table. The text serves both as failure message and, through the lambda at the end
// of the table, as test name, so it must stay unique after punctuation is replaced. The datagram
// is built when its test runs, not when the table is registered.
struct MalformedCase {
    const char* what;
    std::function<Bytes()> build;
};

class MdnsMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MdnsMalformed, YieldsNoHub) {
    const Bytes m = GetParam().build();
    HubAnswer a;
    EXPECT_FALSE(read(m, a)) << GetParam().what;
    EXPECT_NE(a.ipv4Text, "0.0.0.0") << GetParam().what;
}

// Apart from the rows that break the framing itself, each row keeps the rest of its message valid,
// so that one defect alone has to stop the hub from being reported. A new row should do the same,
// or it may pass for a different reason.
INSTANTIATE_TEST_SUITE_P(
    Table, MdnsMalformed,
    ::testing::Values(
        MalformedCase{"shorter than the header", [] { return Bytes{0, 0, 0x84, 0, 0, 1}; }},
        MalformedCase{"two questions",
                      [] {
                          Bytes m = goodAnswer();
                          // Byte 5 is the low half of the question count: the header now claims
                          // two questions where one was written.
                          m[5] = 2;
                          return m;
                      }},
        MalformedCase{"another service's records",
                      [] {
                          DnsWriter w(0, 3, 0, 0);
                          // As plain text "_ssl_qvusb._tcp" ends in "_qvusb._tcp", so a comparison
                          // of string endings would accept it. The service has to match from the
                          // start of a label.
                          w.record("hub1._ssl_qvusb._tcp.local", 33, DnsWriter::srv(7575, Target));
                          w.record("hub1._ssl_qvusb._tcp.local", 16, DnsWriter::txt("ssl"));
                          w.record(Target, 1, {192, 0, 2, 7});
                          return w.b;
                      }},
        MalformedCase{"the bare service name owns the SRV record",
                      [] {
                          DnsWriter w(0, 2, 0, 0);
                          // Everything is valid except that no instance label stands before the
                          // service name.
                          w.record(Service + ".local", 33, DnsWriter::srv(7575, Target));
                          w.record(Target, 1, {192, 0, 2, 7});
                          return w.b;
                      }},
        MalformedCase{"short A record",
                      [] {
                          DnsWriter w(0, 2, 0, 0);
                          w.record(Instance, 33, DnsWriter::srv(7575, Target));
                          // The record's length field agrees with its three bytes, so the framing
                          // is sound and the size of the address alone is wrong.
                          w.record(Target, 1, {192, 0, 2});
                          return w.b;
                      }},
        MalformedCase{"long A record",
                      [] {
                          DnsWriter w(0, 2, 0, 0);
                          w.record(Instance, 33, DnsWriter::srv(7575, Target));
                          w.record(Target, 1, {192, 0, 2, 7, 9});
                          return w.b;
                      }},
        MalformedCase{"A record of another host",
                      [] {
                          DnsWriter w(0, 2, 0, 0);
                          w.record(Instance, 33, DnsWriter::srv(7575, Target));
                          // The SRV record points at hub1.local, so an address owned by
                          // other.local must not be borrowed for it.
                          w.record("other.local", 1, {192, 0, 2, 7});
                          return w.b;
                      }},
        MalformedCase{"SRV record shorter than 8 bytes",
                      [] {
                          DnsWriter w(0, 2, 0, 0);
                          // Seven bytes: zero priority and weight, port 0x1D97 (7575) and an empty
                          // target name. The port could be read, yet the record is one byte short
                          // of the minimum.
                          w.record(Instance, 33, {0, 0, 0, 0, 0x1d, 0x97, 0});
                          w.record(Target, 1, {192, 0, 2, 7});
                          return w.b;
                      }},
        MalformedCase{"no SRV record",
                      [] {
                          DnsWriter w(0, 1, 0, 0);
                          w.record(Target, 1, {192, 0, 2, 7});
                          return w.b;
                      }},
        MalformedCase{"RDLENGTH past the end",
                      [] {
                          DnsWriter w(0, 2, 0, 0);
                          w.record(Instance, 33, DnsWriter::srv(7575, Target));
                          // The length field says 400 while four bytes follow. The address is all
                          // there, but a record that overruns the datagram must not count.
                          w.record(Target, 1, {192, 0, 2, 7}, 400);
                          return w.b;
                      }},
        MalformedCase{"answer count beyond the records",
                      [] {
                          // The header promises 40 answers and one follows. The SRV record is
                          // whole, but the bytes run out before any address for its target.
                          DnsWriter w(0, 40, 0, 0);
                          w.record(Instance, 33, DnsWriter::srv(7575, Target));
                          return w.b;
                      }},
        MalformedCase{"pointer to itself",
                      [] {
                          DnsWriter w(1, 0, 0, 0);
                          // The pointer sits at offset 12 and names offset 12, so following it
                          // without a limit would never end.
                          w.u8(0xC0);
                          w.u8(12);
                          w.u16(12);
                          w.u16(1);
                          return w.b;
                      }},
        MalformedCase{"pointer past the end",
                      [] {
                          DnsWriter w(0, 1, 0, 0);
                          // C0 FF points to offset 255, while the whole message is 24 bytes long.
                          w.u8(0xC0);
                          w.u8(0xFF);
                          w.u16(33);
                          w.u16(1);
                          w.u32(0);
                          w.u16(0);
                          return w.b;
                      }},
        MalformedCase{"pointer cut in half",
                      [] {
                          DnsWriter w(1, 0, 0, 0);
                          w.u8(0xC0);
                          return w.b;
                      }},
        MalformedCase{"label longer than the datagram",
                      [] {
                          DnsWriter w(1, 0, 0, 0);
                          // The length byte announces 60 characters and one is present.
                          w.u8(60);
                          w.u8('x');
                          return w.b;
                      }},
        MalformedCase{"SRV target name looping",
                      [] {
                          DnsWriter w(0, 2, 0, 0);
                          const size_t at = w.b.size();
                          w.name(Instance);
                          w.u16(33);
                          w.u16(1);
                          w.u32(0);
                          // Eight bytes of data: six for priority, weight and port, two for the
                          // pointer. That meets the minimum length, so the refusal must come from
                          // reading the name.
                          w.u16(8);
                          w.u16(0);
                          w.u16(0);
                          w.u16(7575);
                          // The target starts at offset 52, and the pointer written there is C0
                          // 34, which is 52 again.
                          const size_t self = w.b.size();
                          w.u8(static_cast<uint8_t>(0xC0 | (self >> 8)));
                          w.u8(static_cast<uint8_t>(self));
                          (void)at;
                          w.record(Target, 1, {192, 0, 2, 7});
                          return w.b;
                      }}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
        std::string n;
        // GoogleTest allows only letters, digits and underscores in these names: "two questions"
        // becomes "two_questions". The cast is needed because isalnum is undefined for negative
        // char values.
        for (const char* p = info.param.what; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

TEST(MdnsParse, PointerChainsAreFollowedUpToSixteen) {
    // Message: header, then a name "a" at 12, then a chain of pointers,
    // each to the one before it.
    auto chain = [](int pointers) {
        Bytes m(12, 0);
        m.push_back(1);
        m.push_back('a');
        m.push_back(0);
        // The first pointer lands at 15 and names 12, the second lands at 17 and names 15, and so
        // on. The last one is returned as the start, so reading from there passes through all of
        // them.
        size_t previous = 12;
        for (int i = 0; i < pointers; ++i) {
            const size_t here = m.size();
            m.push_back(static_cast<uint8_t>(0xC0 | (previous >> 8)));
            m.push_back(static_cast<uint8_t>(previous));
            previous = here;
        }
        return std::make_pair(m, previous);
    };
    // 16 and 17 stand on either side of the limit.
    for (int pointers : {1, 2, 16, 17}) {
        auto [m, start] = chain(pointers);
        size_t offset = start;
        std::string text;
        const bool ok = mdns::readName(m.data(), m.size(), offset, &text);
        EXPECT_EQ(ok, pointers <= 16) << pointers;
        if (ok) {
            EXPECT_EQ(text, "a");
            // The offset moves just past the two bytes of the first pointer, not past the place it
            // leads to, so that a caller can go on with the field after the name.
            EXPECT_EQ(offset, start + 2);
        }
    }
}

TEST(MdnsParse, TxtNameIsCutToTheFieldAndToTheRecord) {
    // 40 bytes of name, two-byte characters, so the cut must fall between
    // characters; and a length byte that claims more than the record holds.
    std::string longName;
    // Twenty characters of two bytes each. The expected 30 bytes are 15 whole characters; a limit
    // of 31 would give the same text, since byte 31 is the first half of the next character.
    for (int i = 0; i < 20; ++i) longName += "\xc3\xa9";
    for (const auto& [data, expected] :
         std::vector<std::pair<Bytes, std::string>>{{DnsWriter::txt(longName), longName.substr(0, 30)},
                                                     {Bytes{200, 'a', 'b', 'c'}, "abc"},
                                                     {Bytes{}, ""}}) {
        DnsWriter w(0, 3, 0, 0);
        w.record(Instance, 33, DnsWriter::srv(7575, Target));
        w.record(Instance, 16, data);
        w.record(Target, 1, {192, 0, 2, 7});
        HubAnswer a;
        // A missing or overstated name does not cost the hub: even with empty TXT data it must be
        // found, with an empty name.
        ASSERT_TRUE(read(w.b, a));
        EXPECT_EQ(a.name, expected);
    }
}

TEST(MdnsParse, RandomlyDamagedAnswersNeverReadOutside) {
    const Bytes good = goodAnswer(true);
    // The fixed seed makes mt19937 produce the same damage on each run, so a failure can be
    // repeated.
    std::mt19937 random(2107);
    for (int i = 0; i < 5000; ++i) {
        Bytes m = good;
        // One to six bytes are overwritten, and about a third of the datagrams are also shortened,
        // possibly to nothing.
        const int flips = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < flips; ++k) m[random() % m.size()] = static_cast<uint8_t>(random());
        if (random() % 3 == 0) m.resize(random() % m.size());
        HubAnswer a;
        // Damage may leave a readable hub with altered values, so exact contents cannot be
        // expected. What must hold is that a reported hub can be reached: a port other than zero
        // and at least one address.
        if (read(m, a)) {
            EXPECT_NE(a.port, 0);
            EXPECT_TRUE(!a.ipv4Text.empty() || !a.ipv6Text.empty());
        }
    }
}

TEST(MdnsParse, QueryLayout) {
    uint8_t buffer[LiteLookupService::BufferSize];
    // The last argument sets the top bit of the class, by which multicast DNS asks for a unicast
    // reply: the query ends in 80 01 with it and in 00 01 without. The length is 35 bytes either
    // way: 12 of header, 19 of name, 4 of type and class.
    const size_t n = mdns::buildQuery(buffer, sizeof buffer, "_qvusb._tcp.local.", true);
    const Bytes expected = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 6, '_', 'q', 'v', 'u', 's', 'b', 4, '_', 't',
                            'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0x80, 1};
    ASSERT_EQ(n, expected.size());
    EXPECT_EQ(Bytes(buffer, buffer + n), expected);
    EXPECT_EQ(mdns::buildQuery(buffer, sizeof buffer, "_qvusb._tcp.local.", false), n);
    EXPECT_EQ(buffer[n - 2], 0);
    EXPECT_EQ(buffer[n - 1], 1);
    // Does not fit, or a label longer than 63 bytes.
    EXPECT_EQ(mdns::buildQuery(buffer, 20, "_qvusb._tcp.local.", true), 0u);
    EXPECT_EQ(mdns::buildQuery(buffer, sizeof buffer, std::string(64, 'x') + ".local.", true), 0u);
}

TEST(MdnsCodec, BigEndianFieldsStayInsideTheirBuffer) {
    const Bytes m = {0x12, 0x34, 0x56};
    uint16_t v = 0;
    EXPECT_TRUE(mdns::getU16(m.data(), m.size(), 0, &v));
    EXPECT_EQ(v, 0x1234);
    EXPECT_TRUE(mdns::getU16(m.data(), m.size(), 1, &v));
    EXPECT_EQ(v, 0x3456);
    v = 7;
    // Offset 2 leaves one byte for a two-byte field, 3 is the end, and size_t(-1) plus 2 wraps to
    // 1, which a check on the sum would let through. A refused read must leave v at 7.
    for (size_t offset : {size_t(2), size_t(3), size_t(-1)}) EXPECT_FALSE(mdns::getU16(m.data(), m.size(), offset, &v));
    EXPECT_EQ(v, 7);
    Bytes out(3, 0);
    EXPECT_TRUE(mdns::putU16(out.data(), out.size(), 1, 0xABCD));
    EXPECT_EQ(out, Bytes({0, 0xAB, 0xCD}));
    // One of the two bytes would fit, but a refused write must not store even that one.
    EXPECT_FALSE(mdns::putU16(out.data(), out.size(), 2, 0x1111));
    EXPECT_EQ(out, Bytes({0, 0xAB, 0xCD}));
}

TEST(MdnsCodec, QueryIsNeverWrittenPastItsBuffer) {
    // Every capacity up to the query's own length, each in a block of
    // exactly that size (the address sanitizer sees any write past it).
    const std::string question = "_qvusb._tcp.local.";
    for (size_t capacity = 0; capacity <= 40; ++capacity) {
        SCOPED_TRACE(capacity);
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity ? capacity : 1]);
        const size_t n = mdns::buildQuery(buffer.get(), capacity, question, true);
        // A query that does not fit returns 0, not a partial length. Capacities 36 to 40 show that
        // spare room does not change the 35.
        EXPECT_EQ(n, capacity >= 35 ? 35u : 0u);
    }
}
