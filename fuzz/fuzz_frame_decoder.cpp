// The hub stream's frame decoder: the input is what a hub sends, read by the
// real Transport::readMsg (8-byte frame header, LZ4 or plain message, its
// checks against the message header) frame after frame until it stops.
#include <algorithm>
#include <cstring>
#include <memory>

#include "tests/support/FakeApplication.h"
#include "fuzz/FuzzSupport.h"
#include "hub/MessageHeader.h"
#include "hub/Transport.h"

namespace {

// The hub's bytes as a stream; whatever the client writes is taken whole.
class InputSocket : public TransportSocket {
public:
    InputSocket(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    int32_t read(uint8_t* buffer, uint32_t n) override {
        const size_t count = std::min<size_t>(n, size_ - pos_);
        if (count == 0) return 0;  // the hub closed the stream
        std::memcpy(buffer, data_ + pos_, count);
        pos_ += count;
        return static_cast<int32_t>(count);
    }
    int32_t write(const uint8_t*, uint32_t n) override { return static_cast<int32_t>(n); }
    void shutdown() override {}
    int fd() const override { return -1; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class InputTransport : public Transport {
public:
    InputTransport(Application* application, const uint8_t* data, size_t size)
        : Transport(application, "fuzz", 1, false) {
        setSocket(std::make_unique<InputSocket>(data, size));
    }
    ~InputTransport() override { release(); }

    bool isClosed() override { return false; }
    wxString connect() override { return wxString(); }
    void close() override {}

protected:
    void closeSocket() override {}
};

}  // namespace

QV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvtest::FakeApplication application;
    InputTransport transport(&application, data, size);
    while (uint8_t* message = transport.readMsg()) {
        // Every message is a whole block of its header's size.
        const uint64_t n = hubMessageSize(message);
        volatile uint8_t last = message[n - 1];
        (void)last;
        freeHubMessage(message);
    }
    return 0;
}
