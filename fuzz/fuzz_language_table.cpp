// The language table's look-up and layout translation over a table, a
// language code, a key and a layout text all taken from the input (the
// first byte chooses the embedded table instead of a fuzzed one).
#include "fuzz/FuzzSupport.h"
#include "core/text/EmbeddedResource.h"
#include "core/text/Language.h"

QV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::wstring embedded = getEmbeddedResource("language.txt").ToStdWstring();
    qvfuzz::Input in(data, size);
    const bool own = (in.byte() & 1) != 0;
    auto wide = [](const std::string& bytes) {
        return wxString::FromUTF8(bytes.data(), bytes.size()).ToStdWstring();
    };
    const std::wstring code = wide(in.piece(16));
    const std::wstring key = wide(in.piece(64));
    const std::wstring text = wide(in.piece(4096));
    const std::wstring table = own ? embedded : wide(in.rest());
    (void)findLanguageText(table, code, key);
    (void)replaceLanguageKeys(table, code, text);
    return 0;
}
