// The payloads' XML text form: the exact element each class writes, the
// round trip through the class picked by element name, the forgiving number
// and bool reading, and the way a received text becomes a thread event.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "tests/support/EventPump.h"
#include "tests/core/EventTestSupport.h"
#include "core/payloads/IgnoreDevicePayload.h"
#include "core/payloads/PayloadRegistry.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/RenameServerPayload.h"
#include "core/payloads/SetDeviceNicknamePayload.h"
#include "core/payloads/StringPayload.h"
#include "core/payloads/ToggleAutoUsePayload.h"

namespace {

// Decodes the bytes of a literal as UTF-8 whatever the current locale is, so the non-ASCII texts
// in the tables mean the same on each machine that runs the tests.
wxString utf8(const char* s) { return wxString::FromUTF8(s); }

// One payload and the exact text it must write. The row holds a function that makes the payload,
// not the payload itself, because gtest copies its parameters and a unique_ptr cannot be copied.
struct RoundTripCase {
    const char* label;
    std::function<std::unique_ptr<SerializablePayload>()> make;
    int eventId;
    const char* expectedXml;  // UTF-8
};

// Returns a function that builds a new T on each call. The arguments are captured by value, so the
// row stays usable long after the table's initializer has run.
template <class T, class... Args>
std::function<std::unique_ptr<SerializablePayload>()> make(Args... args) {
    return [=] { return std::unique_ptr<SerializablePayload>(new T(args...)); };
}

// The expected text is compared byte for byte, so attribute order, quoting and the final line feed
// are all part of the format. Numbers are written in decimal: 0x5678 appears as 22136 and 0x1234
// as 4660. The ToggleAutoUsePayload constructor takes idProduct before idVendor, which is easy to
// swap since both are uint16_t. The five XML special characters become entities, while other
// non-ASCII text stays as plain UTF-8. The widest row holds the largest 32-bit and 16-bit values.
const RoundTripCase kRoundTrips[] = {
    {"QualifiedAddress", make<QualifiedAddressPayload>(uint32_t{7}, uint16_t{2}), 58,
     "<QualifiedAddressPayload eventId=\"58\" address=\"7\" connectionId=\"2\"/>\n"},
    {"QualifiedAddressWidest",
     make<QualifiedAddressPayload>(uint32_t{4294967295u}, uint16_t{65535}), 59,
     "<QualifiedAddressPayload eventId=\"59\" address=\"4294967295\" connectionId=\"65535\"/>\n"},
    {"AddressConnIdString",
     make<AddressConnIdStringPayload>(uint32_t{3}, uint16_t{9}, utf8("user\\pa&ss<\"'>")), 81,
     "<AddressConnIdStringPayload eventId=\"81\" address=\"3\" connectionId=\"9\" "
     "string=\"user\\pa&amp;ss&lt;&quot;&apos;&gt;\"/>\n"},
    {"ToggleAutoUse",
     make<ToggleAutoUsePayload>(utf8("SER-1"), utf8("Büro hub"), utf8("eth0"), uint16_t{0x5678},
                                uint16_t{0x1234}, uint32_t{11}, uint16_t{4}, uint8_t{1}),
     50,
     "<ToggleAutoUsePayload eventId=\"50\" serverSerial=\"SER-1\" serverName=\"Büro hub\" "
     "serverInterfaceName=\"eth0\" idProduct=\"22136\" idVendor=\"4660\" address=\"11\" "
     "connectionId=\"4\" state=\"1\"/>\n"},
    {"IgnoreDevice",
     make<IgnoreDevicePayload>(uint16_t{1027}, uint16_t{24577}, uint16_t{5}, utf8("A&B"), true), 73,
     "<IgnoreDevicePayload eventId=\"73\" idVendor=\"1027\" idProduct=\"24577\" connectionId=\"5\" "
     "deviceSerial=\"A&amp;B\" qualifyBySerial=\"true\"/>\n"},
    {"IgnoreDeviceUnqualified",
     make<IgnoreDevicePayload>(uint16_t{1}, uint16_t{2}, uint16_t{3}, wxString(), false), 73,
     "<IgnoreDevicePayload eventId=\"73\" idVendor=\"1\" idProduct=\"2\" connectionId=\"3\" "
     "deviceSerial=\"\" qualifyBySerial=\"false\"/>\n"},
    {"SetDeviceNickname",
     make<SetDeviceNicknamePayload>(uint32_t{21}, uint16_t{1}, uint16_t{2}, uint16_t{3}, utf8("SN"),
                                    utf8("Drucker ✓ 日本")),
     25,
     "<SetDeviceNicknamePayload eventId=\"25\" address=\"21\" connectionId=\"1\" idVendor=\"2\" "
     "idProduct=\"3\" deviceSerial=\"SN\" nickname=\"Drucker ✓ 日本\"/>\n"},
    {"String", make<StringPayload>(utf8("DRIVER,<cmd> & \"x\"")), 63,
     "<StringPayload eventId=\"63\" string=\"DRIVER,&lt;cmd&gt; &amp; &quot;x&quot;\"/>\n"},
    {"StringEmptyNegativeId", make<StringPayload>(wxString()), -1,
     "<StringPayload eventId=\"-1\" string=\"\"/>\n"},
    {"RenameServer", make<RenameServerPayload>(utf8("S1"), utf8("Hub 'Nord' €")), 18,
     "<RenameServerPayload eventId=\"18\" serverSerial=\"S1\" serverName=\"Hub &apos;Nord&apos; "
     "€\"/>\n"},
};

// Only carries the table row. The instantiated suite is named AllClasses/PayloadRoundTrip, so the
// plain TESTs below that use the name PayloadRoundTrip form a separate suite and do not clash with
// this fixture.
class PayloadRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PayloadRoundTrip, WritesTheElementAndReadsItBack) {
    const RoundTripCase& c = GetParam();
    std::unique_ptr<SerializablePayload> original = c.make();
    const wxString xml = original->serialize(c.eventId);
    // Both sides are turned into UTF-8 std::strings, so the comparison sees the bytes that would
    // be sent.
    EXPECT_EQ(std::string(xml.utf8_str()), std::string(c.expectedXml));

    // The copy comes from the name the original reports, which ties payloadName to the registry: a
    // class whose reported name is not registered fails here before anything is parsed.
    std::unique_ptr<SerializablePayload> copy = createPayloadByName(original->payloadName());
    ASSERT_NE(copy, nullptr);
    // ASSERT, because comparing the copy's text after a failed read would only add a second,
    // misleading failure.
    ASSERT_TRUE(copy->deserialize(xml));
    // Every field survived: the copy writes the same text.
    EXPECT_EQ(copy->serialize(c.eventId), xml);
}

// The label becomes the last part of the test name, so it must be unique within the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllClasses, PayloadRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PayloadRoundTrip, TextsKeepSpecialAndNonAsciiCharacters) {
    // The four escaped bytes are one character beyond the 16-bit range, which takes two units
    // where wchar_t is 16 bits wide. The tab and the line feed matter because a standard XML
    // reader turns either into a blank when it stands raw in an attribute value.
    const wxString nasty = utf8("a&b<c>d\"e'f; Grüße, 日本語, \xF0\x9F\x94\x8C, tab\tand\nline");
    AddressConnIdStringPayload sent(1, 2, nasty);
    AddressConnIdStringPayload received;
    ASSERT_TRUE(received.deserialize(sent.serialize(84)));
    EXPECT_EQ(received.string, nasty);
    EXPECT_EQ(received.address, 1u);
    EXPECT_EQ(received.connectionId, 2u);
}

// Every text field keeps every character through its text form, line ends
// of all kinds included: a carriage return must not come back as a line feed.
TEST(PayloadRoundTrip, TextFieldsKeepCarriageReturnsAndLineEnds) {
    // XML line-end handling would turn both a CR LF pair and a lone CR into one LF. The fourth
    // text puts a lone CR, a pair and a lone LF side by side: handled that way, its five
    // characters would come back as four, LF LF LF tab. The last text has the two characters in
    // reverse order, which is not a pair.
    for (const char* raw : {"a\rb", "\r", "line\r\n", "\r\r\n\n\t", "x\n\ry"}) {
        const wxString t = utf8(raw);
        // PrintToString shows control characters as escapes, so a failure names the text readably
        // instead of sending a raw carriage return to the terminal.
        SCOPED_TRACE(::testing::PrintToString(std::string(raw)));
        AddressConnIdStringPayload a(1, 2, t), a2;
        ASSERT_TRUE(a2.deserialize(a.serialize(84)));
        EXPECT_EQ(a2.string, t);
        StringPayload s(t), s2;
        ASSERT_TRUE(s2.deserialize(s.serialize(63)));
        EXPECT_EQ(s2.string, t);
        // The added "2", and the "n" and "i" further down, make the text fields of one payload
        // differ from each other, so a writer or reader that swaps two of them is caught.
        RenameServerPayload r(t, t + "2"), r2;
        ASSERT_TRUE(r2.deserialize(r.serialize(18)));
        EXPECT_EQ(r2.serverSerial, t);
        EXPECT_EQ(r2.serverName, t + "2");
        SetDeviceNicknamePayload n(1, 2, 3, 4, t, "n" + t), n2;
        ASSERT_TRUE(n2.deserialize(n.serialize(25)));
        EXPECT_EQ(n2.deviceSerial, t);
        EXPECT_EQ(n2.nickname, "n" + t);
        IgnoreDevicePayload i(1, 2, 3, t, true), i2;
        ASSERT_TRUE(i2.deserialize(i.serialize(73)));
        EXPECT_EQ(i2.deviceSerial, t);
        ToggleAutoUsePayload u(t, "n" + t, "i" + t, 1, 2, 3, 4, 1), u2;
        ASSERT_TRUE(u2.deserialize(u.serialize(50)));
        EXPECT_EQ(u2.serverSerial, t);
        EXPECT_EQ(u2.serverName, "n" + t);
        EXPECT_EQ(u2.serverInterfaceName, "i" + t);
    }
}

// Numbers and bools read the way the C library reads them.
struct ReadCase {
    const char* label;
    const char* className;
    const char* xml;
    std::function<void(const SerializablePayload&)> check;
};

// Casting to a reference throws std::bad_cast when the registry made another class, and gtest
// reports that as a failure of the row rather than letting the check read a wrong object.
template <class T>
const T& as(const SerializablePayload& p) {
    return dynamic_cast<const T&>(p);
}

// Values too large for a field keep their low bits: a state of 300 becomes 300 - 256 = 44. The
// address 4294967297 is 2^32 + 1 and must give 1, so the number has to be parsed in a type wider
// than 32 bits; a 32-bit strtoul would stop at 4294967295. The row with the element Other shows
// that deserialize takes any element name, skips the declaration and child elements, and resolves
// both decimal and hexadecimal character references.
const ReadCase kReads[] = {
    {"StateTruncatedTo8Bits", "ToggleAutoUsePayload",
     "<ToggleAutoUsePayload eventId=\"50\" state=\"300\"/>",
     [](const SerializablePayload& p) { EXPECT_EQ(as<ToggleAutoUsePayload>(p).state, 44u); }},
    {"U16TruncatedTo16Bits", "ToggleAutoUsePayload",
     "<ToggleAutoUsePayload idVendor=\"65537\" idProduct=\"-1\" connectionId=\"70000\"/>",
     [](const SerializablePayload& p) {
         // 65537 is 2^16 + 1 and leaves 1, -1 wraps to 65535, and 70000 leaves 4464.
         const auto& t = as<ToggleAutoUsePayload>(p);
         EXPECT_EQ(t.idVendor, 1u);
         EXPECT_EQ(t.idProduct, 65535u);
         EXPECT_EQ(t.connectionId, 70000u % 65536u);
     }},
    {"AddressLeadingNumber", "QualifiedAddressPayload",
     "<QualifiedAddressPayload address=\"12abc\" connectionId=\"3x\"/>",
     [](const SerializablePayload& p) {
         // Reading stops at the first character that is not a digit and keeps what came before it.
         EXPECT_EQ(as<QualifiedAddressPayload>(p).address, 12u);
         EXPECT_EQ(as<QualifiedAddressPayload>(p).connectionId, 3u);
     }},
    {"AddressLettersOnly", "QualifiedAddressPayload",
     "<QualifiedAddressPayload address=\"abc\" connectionId=\"zz\"/>",
     [](const SerializablePayload& p) {
         // No leading digits gives 0, and the read as a whole still succeeds.
         EXPECT_EQ(as<QualifiedAddressPayload>(p).address, 0u);
         EXPECT_EQ(as<QualifiedAddressPayload>(p).connectionId, 0u);
     }},
    {"AddressBlanksAndSign", "QualifiedAddressPayload",
     "<QualifiedAddressPayload address=\"  +42\" connectionId=\" 8\"/>",
     [](const SerializablePayload& p) {
         // Leading blanks and a plus sign are skipped, as strtol does.
         EXPECT_EQ(as<QualifiedAddressPayload>(p).address, 42u);
         EXPECT_EQ(as<QualifiedAddressPayload>(p).connectionId, 8u);
     }},
    {"AddressKeeps32Bits", "QualifiedAddressPayload",
     "<QualifiedAddressPayload address=\"4294967297\"/>",
     [](const SerializablePayload& p) { EXPECT_EQ(as<QualifiedAddressPayload>(p).address, 1u); }},
    {"MissingAttributes", "SetDeviceNicknamePayload", "<SetDeviceNicknamePayload eventId=\"25\"/>",
     [](const SerializablePayload& p) {
         // An element without the attributes is still accepted; on a new payload the numbers are 0
         // and the texts empty.
         const auto& n = as<SetDeviceNicknamePayload>(p);
         EXPECT_EQ(n.address, 0u);
         EXPECT_EQ(n.connectionId, 0u);
         EXPECT_EQ(n.idVendor, 0u);
         EXPECT_EQ(n.idProduct, 0u);
         EXPECT_TRUE(n.deviceSerial.empty());
         EXPECT_TRUE(n.nickname.empty());
     }},
    {"QualifyBySerialUpperCase", "IgnoreDevicePayload",
     "<IgnoreDevicePayload qualifyBySerial=\"TRUE\"/>",
     [](const SerializablePayload& p) {
         EXPECT_FALSE(as<IgnoreDevicePayload>(p).qualifyBySerial);
     }},
    {"QualifyBySerialOne", "IgnoreDevicePayload", "<IgnoreDevicePayload qualifyBySerial=\"1\"/>",
     [](const SerializablePayload& p) {
         EXPECT_FALSE(as<IgnoreDevicePayload>(p).qualifyBySerial);
     }},
    {"QualifyBySerialExact", "IgnoreDevicePayload",
     "<IgnoreDevicePayload qualifyBySerial=\"true\"/>",
     [](const SerializablePayload& p) { EXPECT_TRUE(as<IgnoreDevicePayload>(p).qualifyBySerial); }},
    {"AnyElementNameAndEntities", "StringPayload",
     "<?xml version=\"1.0\"?>\n<Other string=\"&lt;&#65;&#x42;&gt;\"><child/></Other>",
     [](const SerializablePayload& p) { EXPECT_EQ(as<StringPayload>(p).string, "<AB>"); }},
    {"WhiteSpaceKept", "RenameServerPayload",
     "<RenameServerPayload serverName=\"  two  blanks \"/>",
     [](const SerializablePayload& p) {
         // Blanks at the start, at the end and in a row are kept, so the reader may neither trim
         // nor collapse them.
         EXPECT_EQ(as<RenameServerPayload>(p).serverName, "  two  blanks ");
     }},
};

class PayloadRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PayloadRead, ReadsFieldsLikeTheCLibrary) {
    const ReadCase& c = GetParam();
    std::unique_ptr<SerializablePayload> p = createPayloadByName(c.className);
    ASSERT_NE(p, nullptr);
    // Each row is a well-formed element, so the read must succeed even where a number makes no
    // sense; only the field values differ.
    ASSERT_TRUE(p->deserialize(utf8(c.xml)));
    c.check(*p);
}

INSTANTIATE_TEST_SUITE_P(Fields, PayloadRead, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PayloadRead, TextThatIsNotAnElementLeavesThePayloadUnchanged) {
    // In order: nothing, no markup, a start tag that never closes, a mismatched end tag, a
    // declaration alone and a comment alone. The third carries a readable address of 5, which a
    // reader that stores attributes as it meets them would already have put in place of the 3
    // below.
    const char* const bad[] = {
        "",        "not xml at all",          "<QualifiedAddressPayload address=\"5\"",
        "<a></b>", "<?xml version=\"1.0\"?>", "<!-- only a comment -->",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        ToggleAutoUsePayload p("S", "N", "I", 1, 2, 3, 4, 5);
        // The fields are all filled and not zero, so clearing or overwriting one before the
        // failure would change the text.
        const wxString before = p.serialize(0);
        EXPECT_FALSE(p.deserialize(utf8(text)));
        EXPECT_EQ(p.serialize(0), before);
    }
}

TEST(PayloadRegistry, KnowsEveryClassByItsExactName) {
    const char* const names[] = {"AddressConnIdStringPayload", "ToggleAutoUsePayload",
                                 "IgnoreDevicePayload",        "SetDeviceNicknamePayload",
                                 "QualifiedAddressPayload",    "StringPayload",
                                 "RenameServerPayload"};
    for (const char* name : names) {
        std::unique_ptr<SerializablePayload> p = createPayloadByName(name);
        ASSERT_NE(p, nullptr) << name;
        // Compares the characters, not the pointers, and shows that the key in the registry and
        // the name the object reports agree.
        EXPECT_STREQ(p->payloadName(), name);
    }
    // The lookup is case sensitive, and neither the base class nor an empty name gives an object.
    EXPECT_EQ(createPayloadByName("stringpayload"), nullptr);
    EXPECT_EQ(createPayloadByName("SerializablePayload"), nullptr);
    EXPECT_EQ(createPayloadByName(""), nullptr);
}

// Nothing here undoes the registration, so the name has to be one that no other test registers.
TEST(PayloadRegistry, TakesAnExtraClassOnceOnly) {
    // Overrides the name alone, which is how the checks below tell an ExtraPayload from a
    // StringPayload.
    struct ExtraPayload : StringPayload {
        const char* payloadName() const override { return "RegistryTestExtraPayload"; }
    };
    EXPECT_TRUE(registerPayloadClass("RegistryTestExtraPayload", payloadFactoryOf<ExtraPayload>()));
    EXPECT_FALSE(
        registerPayloadClass("RegistryTestExtraPayload", payloadFactoryOf<ExtraPayload>()));
    // A built-in name is refused too, and the refusal must leave the built-in factory in place:
    // had it been replaced, the last check would see RegistryTestExtraPayload.
    EXPECT_FALSE(registerPayloadClass("StringPayload", payloadFactoryOf<ExtraPayload>()));
    std::unique_ptr<SerializablePayload> p = createPayloadByName("RegistryTestExtraPayload");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->payloadName(), "RegistryTestExtraPayload");
    std::unique_ptr<SerializablePayload> builtIn = createPayloadByName("StringPayload");
    ASSERT_NE(builtIn, nullptr);
    EXPECT_STREQ(builtIn->payloadName(), "StringPayload");
}

// A text received on the control channel becomes the thread event its
// handler expects: the concrete class, with the fields the text gave.
TEST(PayloadPost, PostsTheConcreteClassChosenByName) {
    qvtest::PumpedEventHandler hub;
    // Declared after hub so that it is destroyed first; the target must not outlive the handler it
    // points to.
    qvtest::ScopedThreadEventTarget target(&hub);
    QualifiedAddressPayload seen;
    int calls = 0;
    hub.Bind(
        wxEVT_THREAD,
        [&](wxThreadEvent& event) {
            // Counted before the payload is looked at, so an event that arrives with the wrong
            // class shows as one call with seen still at its defaults.
            ++calls;
            if (const auto* p = takePayload<QualifiedAddressPayload>(event)) seen = *p;
        },
        toInt(ThreadEventId::UseDevice));

    std::unique_ptr<SerializablePayload> p = createPayloadByName("QualifiedAddressPayload");
    ASSERT_TRUE(p->deserialize(
        "<QualifiedAddressPayload eventId=\"58\" address=\"7\" connectionId=\"2\"/>"));
    // The event takes its id from this argument, which has to be the id bound above or the handler
    // is not called.
    ASSERT_TRUE(p->post(toInt(ThreadEventId::UseDevice)));
    p.reset();  // the event holds its own copy
    hub.pump();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.address, 7u);
    EXPECT_EQ(seen.connectionId, 2u);
}

TEST(PayloadPost, WithoutATargetNothingIsPosted) {
    // With a null target post reports false to the caller instead of failing hard.
    qvtest::ScopedThreadEventTarget target(nullptr);
    EXPECT_FALSE(StringPayload("x").post(toInt(ThreadEventId::CustomCommand)));
}

}  // namespace
