// The hub's administration messages: the enciphered dialog block
// (StartServerAdmin) and the answers to the dialog's requests
// (RemoteExecResponse), taken from the message as the protocol handler
// takes them and read as the dialog reads them.
//
// Input: one byte of switches, the administrator password (a piece), then
// the message's payload.  Switch 1 picks the dialog block instead of an
// answer; switch 2 takes the payload as plain text that the hub enciphers
// first, so the fuzzer reaches the record itself rather than cipher noise.
#include <cstring>
#include <string>
#include <vector>

#include "admin/host/AdminBlock.h"
#include "core/text/Helpers.h"
#include "core/events/RemoteExecResponse.h"
#include "core/payloads/StartServerAdminPayload.h"
#include "fuzz/FuzzSupport.h"
#include "hub/MessageHeader.h"

using namespace qv::admin;

QV_FUZZ_INIT

namespace {

void readAnswer(const std::string& password, const RemoteExecResponse& answer, const std::string* plain) {
    RemoteExecRecord record;
    const AnswerRead read = readRemoteExecAnswer(password, answer.data.data(), answer.data.size(), &record);
    if (read == AnswerRead::Call && !isPlainIdentifier(record.function)) std::abort();
    if (read == AnswerRead::NothingToCall && !record.function.empty()) std::abort();
    if (read == AnswerRead::Call || read == AnswerRead::NothingToCall) {
        // The record written again is the head of what the hub enciphered.
        const std::vector<unsigned char> again = buildRemoteExecRecord(record.first, record.function, record.third);
        if (plain && (again.size() > plain->size() || std::memcmp(again.data(), plain->data(), again.size()) != 0))
            std::abort();
        // The script may take the argument as hexadecimal text.
        if (decodeHexText(record.first).size() != record.first.size() / 2) std::abort();
    }
}

void readDialogBlock(const std::string& password, const StartServerAdminPayload& block, const std::string* plain) {
    std::string xrc;
    if (!decipherDialogBlock(password, block.data, static_cast<size_t>(block.length), &xrc)) return;
    // The dialog's text is valid UTF-8 or nothing; valid text comes whole.
    if (!isValidUtf8(xrc.data(), xrc.size())) std::abort();
    if (plain && isValidUtf8(plain->data(), plain->size()) && xrc != *plain) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Input in(data, size);
    const uint8_t switches = in.byte();
    const bool dialogBlock = switches & 1;
    const bool hubEnciphers = switches & 2;
    const std::string password = in.piece(64);
    const std::string plain = in.rest();

    std::vector<unsigned char> payload(plain.begin(), plain.end());
    if (hubEnciphers && !encipherAdmin(password, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                       &payload))
        return 0;  // a password the cipher refuses: the hub could not have sent it

    const HubMessageType type = dialogBlock ? HubMessageType::StartServerAdmin : HubMessageType::RemoteExecResponse;
    uint8_t* message = newHubMessage(type, static_cast<uint32_t>(payload.size()));
    if (!message) return 0;
    if (!payload.empty()) std::memcpy(message + MessageHeader::Size, payload.data(), payload.size());
    const auto length = static_cast<int32_t>(hubMessagePayloadLength(message));
    if (dialogBlock)
        readDialogBlock(password, StartServerAdminPayload(message + MessageHeader::Size, length, 3, "hub"),
                        hubEnciphers ? &plain : nullptr);
    else
        readAnswer(password, RemoteExecResponse(message + MessageHeader::Size, length, 3), hubEnciphers ? &plain : nullptr);
    freeHubMessage(message);
    return 0;
}
