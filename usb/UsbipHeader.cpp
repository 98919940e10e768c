/*
 * Converts the header between 48 big-endian bytes and host-order fields, and builds the two reply
 * headers. Reading and writing use the same offsets, so a header that is read and written back
 * gives the same bytes. Neither takes a length, so the caller must supply a buffer of at least 48
 * bytes.
 */
#include "usb/UsbipHeader.h"

#include <cstring>

using usbipwire::loadBE32;
using usbipwire::storeBE32;

UsbipHeader UsbipHeader::read(const uint8_t* w) {
    UsbipHeader h;
    h.command = loadBE32(w);
    h.seqnum = loadBE32(w + 4);
    h.devid = loadBE32(w + 8);
    h.direction = loadBE32(w + 12);
    h.ep = loadBE32(w + 16);
    h.transferFlags = loadBE32(w + 20);
    h.transferBufferLength = loadBE32(w + 24);
    h.startFrame = static_cast<int32_t>(loadBE32(w + 28));
    h.numberOfPackets = loadBE32(w + 32);
    h.interval = loadBE32(w + 36);
    // Copied as raw bytes, since the setup packet is little-endian and its accessors decode it
    // from there.
    std::memcpy(h.setup.data(), w + 40, 8);
    return h;
}

void UsbipHeader::write(uint8_t* w) const {
    storeBE32(w, command);
    storeBE32(w + 4, seqnum);
    storeBE32(w + 8, devid);
    storeBE32(w + 12, direction);
    storeBE32(w + 16, ep);
    storeBE32(w + 20, transferFlags);
    storeBE32(w + 24, transferBufferLength);
    storeBE32(w + 28, static_cast<uint32_t>(startFrame));
    storeBE32(w + 32, numberOfPackets);
    storeBE32(w + 36, interval);
    std::memcpy(w + 40, setup.data(), 8);
}

// Replies reuse the request's words: status travels in transferFlags and the error count in
// interval. A status of -71 goes out as 0xFFFFFFB9.
UsbipHeader UsbipHeader::retSubmit(uint32_t seqnum, uint32_t devid, uint32_t direction, uint32_t ep,
                                   int32_t status, uint32_t actualLength, int32_t startFrame,
                                   uint32_t numberOfPackets, int32_t errorCount) {
    UsbipHeader h;
    h.command = RetSubmit;
    h.seqnum = seqnum;
    h.devid = devid;
    h.direction = direction;
    h.ep = ep;
    h.transferFlags = static_cast<uint32_t>(status);
    h.transferBufferLength = actualLength;
    h.startFrame = startFrame;
    h.numberOfPackets = numberOfPackets;
    h.interval = static_cast<uint32_t>(errorCount);
    return h;
}

UsbipHeader UsbipHeader::retUnlink(uint32_t seqnum, uint32_t devid, uint32_t direction, uint32_t ep,
                                   int32_t status) {
    // Fields left unset keep their zero initialisers, so bytes 24 to 47 go out as zero.
    UsbipHeader h;
    h.command = RetUnlink;
    h.seqnum = seqnum;
    h.devid = devid;
    h.direction = direction;
    h.ep = ep;
    h.transferFlags = static_cast<uint32_t>(status);
    return h;
}
