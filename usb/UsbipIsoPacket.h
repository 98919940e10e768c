// One 16-byte isochronous packet descriptor of the USB/IP protocol
// (big-endian): offset, length, actual_length, status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "usb/UsbipHeader.h"

// Held in host order; the 16-byte wire form exists only in the buffers given to read and write,
// which must have room for it.
struct UsbipIsoPacket {
    static constexpr size_t Size = 16;

    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t actualLength = 0;
    int32_t status = 0;

    static UsbipIsoPacket read(const uint8_t* w) {
        UsbipIsoPacket p;
        p.offset = usbipwire::loadBE32(w);
        p.length = usbipwire::loadBE32(w + 4);
        p.actualLength = usbipwire::loadBE32(w + 8);
        // The cast brings back the sign: wire value 0xFFFFFFEE becomes -18.
        p.status = static_cast<int32_t>(usbipwire::loadBE32(w + 12));
        return p;
    }
    // Writes all four fields, so a reply descriptor starts as a copy of the request's to keep its
    // offset and length.
    void write(uint8_t* w) const {
        usbipwire::storeBE32(w, offset);
        usbipwire::storeBE32(w + 4, length);
        usbipwire::storeBE32(w + 8, actualLength);
        usbipwire::storeBE32(w + 12, static_cast<uint32_t>(status));
    }
};
