/*
 * Builds a multicast DNS question and turns a received datagram into the hubs it describes.
 * Reading goes in two stages: the record sections are first parsed into one flat list, then SRV
 * records of the wanted service are joined to the TXT and address records by comparing owner
 * names. The join relies on the name reader giving all names in one lower-case dotted form.
 * Offsets advance only past data that was read whole, so each step can start where the previous
 * one ended. Nothing is kept between calls.
 */
#include "hub/MdnsCodec.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "hub/MessageHeader.h"

namespace mdns {

namespace {

constexpr int MaxPointers = 16;
// Leaves room for 64 labels before the zero byte that ends a name.
constexpr int MaxLabels = 65;  // the terminating zero included
constexpr size_t MaxNameText = 1024;
constexpr size_t MaxLabelLength = 63;
// A label is its length byte and its bytes; a compression pointer is two
// bytes whose top two bits are set.
constexpr size_t LabelLengthSize = 1;
constexpr uint8_t PointerMark = 0xC0;
constexpr uint8_t PointerHighMask = 0x3F;
constexpr size_t PointerSize = 2;
constexpr size_t PointerLowByteAt = 1;
// A TXT record's first character-string: its length byte, then its bytes.
constexpr size_t TxtStringLengthSize = 1;
constexpr size_t Ipv4Size = 4;
constexpr size_t Ipv6Size = 16;

bool endsWith(const std::string& text, const std::string& suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed: std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

uint16_t countAt(const uint8_t* message, size_t length, size_t offset) {
    uint16_t value = 0;
    // A field that does not fit leaves the value at 0, so the section counts as empty.
    getU16(message, length, offset, &value);
    return value;
}

}  // namespace

bool getU16(const uint8_t* message, size_t length, size_t offset, uint16_t* out) {
    if (!hubwire::fits(length, offset, 2)) return false;
    *out = static_cast<uint16_t>((message[offset] << 8) | message[offset + 1]);
    return true;
}

bool putU16(uint8_t* buffer, size_t capacity, size_t offset, uint16_t value) {
    if (!hubwire::fits(capacity, offset, 2)) return false;
    buffer[offset] = static_cast<uint8_t>(value >> 8);
    buffer[offset + 1] = static_cast<uint8_t>(value);
    return true;
}

// Walks the labels with its own position and changes the caller's offset only on success. Once a
// pointer is followed, the text continues elsewhere, but the caller must resume right after the
// first pointer, so that place is remembered and later jumps leave it alone.
bool readName(const uint8_t* message, size_t length, size_t& offset, std::string* text) {
    size_t pos = offset;
    size_t resume = 0;  // where the name ends in place, once a pointer was met
    bool jumped = false;
    int pointers = 0;
    std::string out;
    for (int labels = 0; labels < MaxLabels; ++labels) {
        if (pos >= length) return false;
        const uint8_t b = message[pos];
        if (b == 0) {
            if (!jumped) resume = pos + LabelLengthSize;
            offset = resume;
            if (text) *text = lower(out);
            return true;
        }
        if ((b & PointerMark) == PointerMark) {
            if (pos + PointerSize > length) return false;
            // The low six bits of the first byte and the whole second byte form an offset from the
            // start of the message: C0 0C gives 12, the first byte after the header.
            const size_t target = static_cast<size_t>(((b & PointerHighMask) << 8) | message[pos + PointerLowByteAt]);
            if (target >= length) return false;
            // This limit is what ends a loop of pointers, since a jump is not counted as a label;
            // a pointer to itself fails on its 17th visit.
            if (++pointers > MaxPointers) return false;
            if (!jumped) resume = pos + PointerSize;
            jumped = true;
            pos = target;
            --labels;  // a pointer is no label of its own
            continue;
        }
        const size_t labelLength = b;
        if (pos + LabelLengthSize + labelLength > length) return false;
        if (text) {
            if (!out.empty()) out += '.';
            out.append(reinterpret_cast<const char*>(message + pos + LabelLengthSize), labelLength);
            if (out.size() > MaxNameText) return false;
        }
        pos += LabelLengthSize + labelLength;
    }
    return false;
}

// The offset moves only after a record was stored, so on a broken record it still stands at that
// record's start. Records before it stay in the list, which may already hold those of earlier
// sections.
unsigned parseRecords(const uint8_t* message, size_t length, size_t& offset, unsigned count,
                      std::vector<Record>& records) {
    unsigned parsed = 0;
    for (; parsed < count; ++parsed) {
        Record record;
        size_t pos = offset;
        if (!readName(message, length, pos, &record.owner)) break;
        uint16_t dataLength = 0;
        if (!hubwire::fits(length, pos, RecordLayout::Size) ||
            !getU16(message, length, pos + RecordLayout::TypeOffset, &record.type) ||
            !getU16(message, length, pos + RecordLayout::DataLengthOffset, &dataLength))
            break;
        pos += RecordLayout::Size;
        // The fixed fields were found to fit, so the position is not past the end and the
        // subtraction cannot wrap.
        if (dataLength > length - pos) break;
        record.dataOffset = pos;
        record.dataLength = dataLength;
        records.push_back(record);
        offset = pos + dataLength;
    }
    return parsed;
}

std::vector<HubAnswer> readResponse(const uint8_t* message, size_t length, const std::string& serviceType) {
    using H = HeaderLayout;
    std::vector<HubAnswer> hubs;
    if (!message || length < H::Size) return hubs;
    const uint16_t questions = countAt(message, length, H::QuestionCountOffset);
    const uint16_t answers = countAt(message, length, H::AnswerCountOffset);
    const uint16_t authorities = countAt(message, length, H::AuthorityCountOffset);
    const uint16_t additionals = countAt(message, length, H::AdditionalCountOffset);
    if (questions > 1) return hubs;
    size_t offset = H::Size;
    if (questions == 1) {
        if (!skipName(message, length, offset)) return hubs;
        if (length - offset < QuestionLayout::Size) return hubs;
        offset += QuestionLayout::Size;
    }
    std::vector<Record> records;
    // Sections lie back to back, so one can be found only if the section before it was read in
    // full. After a broken record the later sections are left out, but the records gathered so far
    // are still used.
    if (parseRecords(message, length, offset, answers, records) == answers &&
        parseRecords(message, length, offset, authorities, records) == authorities)
        parseRecords(message, length, offset, additionals, records);

    // Every instance of this service type that has a whole SRV record; an
    // instance with several keeps its last.
    const std::string serviceName = lower(serviceType) + ".local";
    // For "_qvusb._tcp" the suffix is "._qvusb._tcp.local", which "desk._qvusb._tcp.local" ends
    // with. The leading dot makes the match start at a label boundary.
    const std::string instanceSuffix = "." + serviceName;
    // The pointers lead into the record list, so that list must not grow or be reordered from here
    // on.
    struct Instance {
        const Record* srv;
        std::string target;
    };
    std::vector<Instance> instances;
    for (const Record& r : records) {
        if (r.type != TypeSrv || r.dataLength < SrvLayout::MinimumSize || !endsWith(r.owner, instanceSuffix) ||
            r.owner.size() == instanceSuffix.size())
            continue;
        size_t at = r.dataOffset + SrvLayout::TargetOffset;
        std::string target;
        // Only the part of the target name that stands in place must end inside the record; a
        // compression pointer may lead to anywhere in the message.
        if (!readName(message, length, at, &target) || at > r.dataOffset + r.dataLength) continue;
        auto same = std::find_if(instances.begin(), instances.end(),
                                 [&](const Instance& i) { return i.srv->owner == r.owner; });
        if (same != instances.end()) *same = Instance{&r, target};
        else instances.push_back(Instance{&r, target});
    }

    for (const Instance& instance : instances) {
        HubAnswer answer;
        // The result needs no check, because SRV records shorter than the minimum size were passed
        // over above.
        getU16(message, length, instance.srv->dataOffset + SrvLayout::PortOffset, &answer.port);
        // Records are matched whatever their section or order, and a later match overwrites an
        // earlier one, so the last TXT and the last address of each family win.
        for (const Record& r : records) {
            if (r.type == TypeTxt && r.owner == instance.srv->owner) {
                // The first character-string, cut to the record and to the field.
                std::string first;
                if (r.dataLength >= TxtStringLengthSize) {
                    // With a length byte of 12 in a record of 10 bytes, only the 9 bytes that
                    // follow it in the record are taken.
                    const size_t l = std::min<size_t>(message[r.dataOffset], r.dataLength - TxtStringLengthSize);
                    first.assign(reinterpret_cast<const char*>(message + r.dataOffset + TxtStringLengthSize), l);
                }
                answer.name = hubwire::cutUtf8(first, HubAnswer::MaxNameBytes);
            } else if (r.type == TypeA && r.owner == instance.target && r.dataLength == Ipv4Size) {
                char text[INET_ADDRSTRLEN] = {};
                if (inet_ntop(AF_INET, message + r.dataOffset, text, sizeof text)) answer.ipv4Text = text;
            } else if (r.type == TypeAaaa && r.owner == instance.target && r.dataLength == Ipv6Size) {
                char text[INET6_ADDRSTRLEN] = {};
                if (inet_ntop(AF_INET6, message + r.dataOffset, text, sizeof text)) answer.ipv6Text = text;
            }
        }
        if (answer.hasHub()) hubs.push_back(answer);
    }
    return hubs;
}

size_t buildQuery(uint8_t* buffer, size_t capacity, const std::string& questionName, bool unicastResponse) {
    // The header, the name's labels with their length bytes and the final
    // zero, then the question's type and class.
    const size_t trailer = LabelLengthSize + QuestionLayout::Size;
    // Makes sure that the header fits before it is cleared. For "_qvusb._tcp.local." this is 18 +
    // 12 + 5 = 35 bytes, exactly the finished length, because each dot's place is taken by a
    // length byte.
    if (questionName.size() + HeaderLayout::Size + trailer > capacity) return 0;
    std::memset(buffer, 0, HeaderLayout::Size);
    putU16(buffer, capacity, HeaderLayout::QuestionCountOffset, 1);
    size_t pos = HeaderLayout::Size;
    size_t start = 0;
    // A final dot puts the start at the end of the name and stops the loop, so it makes no empty
    // label, while two dots in a row do and give 0. The trailer is counted again for each label,
    // as a name without the final dot needs one byte more than the first test allowed for. On
    // failure the buffer may be partly written.
    while (start < questionName.size()) {
        size_t dot = questionName.find('.', start);
        if (dot == std::string::npos) dot = questionName.size();
        const size_t labelLength = dot - start;
        if (labelLength == 0 || labelLength > MaxLabelLength ||
            pos + LabelLengthSize + labelLength + trailer > capacity)
            return 0;
        buffer[pos++] = static_cast<uint8_t>(labelLength);
        std::memcpy(buffer + pos, questionName.data() + start, labelLength);
        pos += labelLength;
        start = dot + 1;
    }
    buffer[pos++] = 0;
    putU16(buffer, capacity, pos + QuestionLayout::TypeOffset, TypePtr);
    putU16(buffer, capacity, pos + QuestionLayout::ClassOffset,
           unicastResponse ? (UnicastResponseBit | ClassIn) : ClassIn);
    return pos + QuestionLayout::Size;
}

}  // namespace mdns
