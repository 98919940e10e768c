// One 16-byte isochronous packet descriptor of the USB/IP protocol
// (big-endian): offset, length, actual_length, status, at the places
// usb/UsbipLayout.h names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "usb/UsbipHeader.h"
#include "usb/UsbipLayout.h"

// Host-order form of one descriptor; descriptor n of an array starts n * Size bytes in, so the
// third is at byte 32. read and write use the same offsets and check no bounds, so the buffer must
// hold 16 bytes from the given pointer.
struct UsbipIsoPacket {
    using L = usbiplayout::IsoPacket;
    static constexpr size_t Size = L::Size;

    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t actualLength = 0;
    int32_t status = 0;

    static UsbipIsoPacket read(const uint8_t* w) {
        UsbipIsoPacket p;
        p.offset = usbipwire::loadBE32(w + L::Offset);
        p.length = usbipwire::loadBE32(w + L::Length);
        p.actualLength = usbipwire::loadBE32(w + L::ActualLength);
        // Status is signed, since errors are negative: 0xFFFFFFEE reads as -18, and write casts it
        // back to the same bits.
        p.status = static_cast<int32_t>(usbipwire::loadBE32(w + L::Status));
        return p;
    }
    void write(uint8_t* w) const {
        usbipwire::storeBE32(w + L::Offset, offset);
        usbipwire::storeBE32(w + L::Length, length);
        usbipwire::storeBE32(w + L::ActualLength, actualLength);
        usbipwire::storeBE32(w + L::Status, static_cast<uint32_t>(status));
    }
};
