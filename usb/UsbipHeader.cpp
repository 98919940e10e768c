/*
 * Converts the 48-byte USB/IP header between its wire bytes and a host-order UsbipHeader, and
 * builds the headers of the two replies. read and write mirror each other through the same layout
 * offsets, so a field changed in one must change in the other. The five command-specific words are
 * kept under their CMD_SUBMIT names whatever the command is, so the reply builders store status
 * and counts in fields named for something else. Neither direction checks a length: the caller
 * supplies at least 48 bytes.
 */
#include "usb/UsbipHeader.h"

#include <cstring>

#include "usb/UsbipLayout.h"

using usbipwire::loadBE32;
using usbipwire::storeBE32;
using L = usbiplayout::Header;

UsbipHeader UsbipHeader::read(const uint8_t* w) {
    UsbipHeader h;
    h.command = loadBE32(w + L::Command);
    h.seqnum = loadBE32(w + L::Seqnum);
    h.devid = loadBE32(w + L::Devid);
    h.direction = loadBE32(w + L::Direction);
    h.ep = loadBE32(w + L::Ep);
    h.transferFlags = loadBE32(w + L::TransferFlags);
    h.transferBufferLength = loadBE32(w + L::TransferBufferLength);
    // Negative values survive the unsigned load: 0xFFFFFFFF becomes -1.
    h.startFrame = static_cast<int32_t>(loadBE32(w + L::StartFrame));
    h.numberOfPackets = loadBE32(w + L::NumberOfPackets);
    h.interval = loadBE32(w + L::Interval);
    // Copied without swapping, because the setup accessors assemble their 16-bit values from
    // little-endian bytes.
    std::memcpy(h.setup.data(), w + L::Setup, L::SetupSize);
    return h;
}

void UsbipHeader::write(uint8_t* w) const {
    storeBE32(w + L::Command, command);
    storeBE32(w + L::Seqnum, seqnum);
    storeBE32(w + L::Devid, devid);
    storeBE32(w + L::Direction, direction);
    storeBE32(w + L::Ep, ep);
    storeBE32(w + L::TransferFlags, transferFlags);
    storeBE32(w + L::TransferBufferLength, transferBufferLength);
    storeBE32(w + L::StartFrame, static_cast<uint32_t>(startFrame));
    storeBE32(w + L::NumberOfPackets, numberOfPackets);
    storeBE32(w + L::Interval, interval);
    std::memcpy(w + L::Setup, setup.data(), L::SetupSize);
}

UsbipHeader UsbipHeader::retSubmit(uint32_t seqnum, uint32_t devid, uint32_t direction, uint32_t ep,
                                   int32_t status, uint32_t actualLength, int32_t startFrame,
                                   uint32_t numberOfPackets, int32_t errorCount) {
    UsbipHeader h;
    h.command = RetSubmit;
    h.seqnum = seqnum;
    h.devid = devid;
    h.direction = direction;
    h.ep = ep;
    // The status takes the word at 20, so -71 goes out as 0xFFFFFFB9.
    h.transferFlags = static_cast<uint32_t>(status);
    h.transferBufferLength = actualLength;
    h.startFrame = startFrame;
    h.numberOfPackets = numberOfPackets;
    h.interval = static_cast<uint32_t>(errorCount);
    return h;
}

// Only the status word is filled; the other four command words and the setup bytes keep their zero
// defaults.
UsbipHeader UsbipHeader::retUnlink(uint32_t seqnum, uint32_t devid, uint32_t direction, uint32_t ep,
                                   int32_t status) {
    UsbipHeader h;
    h.command = RetUnlink;
    h.seqnum = seqnum;
    h.devid = devid;
    h.direction = direction;
    h.ep = ep;
    h.transferFlags = static_cast<uint32_t>(status);
    return h;
}
