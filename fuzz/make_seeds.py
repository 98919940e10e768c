#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus (fuzz/corpus/<target>/): small,
well-formed examples of each input, so the fuzzer starts from messages that
get past the first checks.  Run again after changing it; the files are kept
in the repository."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def header(kind, payload_length, request_id=0, argument=0):
    h = bytearray(33)
    h[0] = kind
    struct.pack_into("<Q", h, 17, request_id)
    struct.pack_into("<I", h, 25, argument)
    struct.pack_into("<I", h, 29, payload_length)
    return bytes(h)


def message(kind, payload, request_id=0, argument=0):
    return header(kind, len(payload), request_id, argument) + payload


def text_field(text, length):
    b = text.encode()[:length]
    return b + bytes(length - len(b))


def server_hello(version=8, payload_length=724, name="hubsim", serial="SIM-0001"):
    p = bytearray(724)
    p[0] = version
    p[1:129] = text_field(name, 128)
    p[129:166] = text_field(serial, 37)
    p[168:184] = bytes(range(1, 17))
    p[184:187] = bytes([5, 2, 3])
    p[187] = 1
    p[188:444] = text_field("hub-host", 256)
    p[444:700] = text_field("eth0", 256)
    p[700] = 1
    p[723] = 1
    return message(1, bytes(p[:payload_length]))


def frame(msg, compress=False):
    if not compress:
        return struct.pack("<II", 0, len(msg)) + msg
    # An LZ4 block of literals only: the token, the extra length bytes, the
    # bytes themselves.
    n = len(msg)
    block = bytearray([0xF0])
    rest = n - 15
    while rest >= 255:
        block.append(255)
        rest -= 255
    block.append(rest)
    block += msg
    return struct.pack("<II", len(block), n) + bytes(block)


def dns_name(dotted):
    out = bytearray()
    for label in dotted.split("."):
        out.append(len(label))
        out += label.encode()
    return bytes(out) + b"\0"


def dns_record(owner, kind, data):
    return dns_name(owner) + struct.pack(">HHIH", kind, 0x8001, 120, len(data)) + data


def mdns_answer(hubs):
    service = "_qvusb._tcp.local"
    answers = [dns_record(service, 12, dns_name("%s.%s" % (n, service))) for n, _, _ in hubs]
    extra = []
    for n, port, address in hubs:
        instance = "%s.%s" % (n, service)
        extra.append(dns_record(instance, 33, struct.pack(">HHH", 0, 0, port) + dns_name(n + ".local")))
        extra.append(dns_record(instance, 16, bytes([len(n)]) + n.encode()))
        extra.append(dns_record(n + ".local", 1, bytes(address)))
    head = struct.pack(">HHHHHH", 0, 0x8400, 1, len(answers), 0, len(extra))
    return head + dns_name(service) + struct.pack(">HH", 12, 1) + b"".join(answers) + b"".join(extra)


def usbip_submit(seqnum, direction, ep, length, packets=0, setup=bytes(8)):
    return struct.pack(">IIIII", 1, seqnum, 0x10002, direction, ep) + \
        struct.pack(">IIiII", 0, length, 0, packets, 0) + setup


def usbip_unlink(seqnum, victim):
    return struct.pack(">IIIII", 2, seqnum, 0x10002, 0, 0) + struct.pack(">I", victim) + bytes(24)


def descriptors():
    device = bytes([18, 1, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 1, 2, 3, 1])
    endpoints = bytes([7, 5, 0x81, 2, 0, 2, 0]) + bytes([7, 5, 0x02, 2, 0, 2, 0]) + \
        bytes([7, 5, 0x83, 1, 0, 4, 1]) + bytes([7, 5, 0x84, 3, 8, 0, 10])
    interface = bytes([9, 4, 0, 0, 4, 0xFF, 0, 0, 0])
    total = 9 + len(interface) + len(endpoints)
    config = bytes([9, 2, total & 0xFF, total >> 8, 1, 1, 0, 0x80, 50])
    return device + config + interface + endpoints


def piece(b):
    return struct.pack("<H", len(b)) + b


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    hello = server_hello()
    write("frame_decoder", "hello", frame(hello))
    write("frame_decoder", "hello-compressed", frame(hello, compress=True))
    write("frame_decoder", "ping-then-time", frame(message(11, b"")) + frame(message(12, b"")))
    write("frame_decoder", "bulk-ack", frame(message(19, struct.pack("<i", 4) + b"data", 7, 3)))

    write("server_hello", "full", hello)
    write("server_hello", "base-only", server_hello(payload_length=187))
    write("server_hello", "with-host", server_hello(payload_length=444, name="Büro"))
    write("server_hello", "version-7", server_hello(version=7))

    record = bytearray(499)
    struct.pack_into("<HH", record, 0, 0x1234, 0x5678)
    record[4:68] = text_field("Vendor", 64)
    record[68:132] = text_field("Product", 64)
    struct.pack_into("<I", record, 132, 7)
    record[136] = 1
    record[157:221] = text_field("Nick", 64)
    record[221:226] = bytes([1, 1, 8, 6, 80])
    record[226:290] = text_field("client", 64)
    record[306:434] = text_field("SERIAL", 128)
    write("device_records", "full", message(16, bytes(record), 0, 7))
    write("device_records", "base", message(16, bytes(record[:226]), 0, 7))

    ctrl = struct.pack("<I", 0) + bytes(8) + struct.pack("<ii", 0, 18) + bytes(range(18))
    write("completions", "ctrl-in", struct.pack("<IIBBI", 5, 0x10002, 1, 0, 64) + bytes([0]) +
          message(14, ctrl, 5, 2))
    write("completions", "bulk-in", struct.pack("<IIBBI", 6, 0x10002, 1, 1, 512) + bytes([0]) +
          message(19, struct.pack("<i", 5) + b"hello", 6, 2))
    write("completions", "clear-halt", struct.pack("<IIBBI", 7, 0x10002, 0, 0, 0) + bytes([0]) +
          message(27, struct.pack("<i", 0), 7, 2))
    iso = struct.pack("<iii", 0, 0, 100) + b"".join(struct.pack("<IIi", 8, 8, 0) for _ in range(2)) + bytes(16)
    write("completions", "iso-in", struct.pack("<IIBBI", 8, 0x10002, 1, 3, 16) + bytes([2]) +
          struct.pack("<II", 8, 8) + message(37, iso, 8, 2))

    packed = struct.pack("<iii", 6, 0, 5) + struct.pack("<IIi", 8, 4, 0) + struct.pack("<IIi", 8, 2, 0) + b"abcdef"
    write("packed_iso", "two-packets", message(76, packed, 9, 2))
    write("packed_iso", "empty", message(76, struct.pack("<iii", 0, 0, 0), 10, 2))

    write("mdns_answer", "one-hub", mdns_answer([("hub1", 7575, [192, 0, 2, 7])]))
    write("mdns_answer", "two-hubs", mdns_answer([("hub1", 7575, [192, 0, 2, 7]), ("hub2", 7576, [192, 0, 2, 8])]))

    get_descriptor = bytes([0x80, 6, 0, 1, 0, 0, 18, 0])
    stream = usbip_submit(1, 1, 0, 18, setup=get_descriptor) + \
        usbip_submit(2, 0, 2, 4) + b"\1\2\3\4" + \
        usbip_submit(3, 1, 1, 512) + \
        usbip_submit(4, 1, 3, 16, packets=2) + b"".join(struct.pack(">IIIi", 8 * i, 8, 0, 0) for i in range(2)) + \
        usbip_unlink(5, 3)
    write("usbip_commands", "stream", piece(descriptors()) + bytes([1]) + stream)
    write("usbip_commands", "clear-halt", piece(descriptors()) + bytes([1]) +
          usbip_submit(6, 0, 0, 0, setup=bytes([2, 1, 0, 0, 0x81, 0, 0, 0])))

    for i, request in enumerate(["LIST", "USE,hub.5", "HELP", "IS SERVICE",
                                 'EVT,<QualifiedAddressPayload eventId="58" address="1" connectionId="2"/>',
                                 "USE,4294967301", "CONFIG_WRITE_STRING,/General/X,a,b"]):
        write("control_request", "request-%d" % i, request.encode())

    payloads = [
        '<QualifiedAddressPayload eventId="58" address="7" connectionId="2"/>',
        '<AddressConnIdStringPayload eventId="81" address="3" connectionId="9" string="a&amp;b&#13;c"/>',
        '<ToggleAutoUsePayload eventId="50" serverSerial="S" serverName="N" serverInterfaceName="eth0" '
        'idProduct="1" idVendor="2" address="3" connectionId="4" state="1"/>',
        '<IgnoreDevicePayload eventId="73" idVendor="1" idProduct="2" connectionId="3" deviceSerial="X" '
        'qualifyBySerial="true"/>',
        '<SetDeviceNicknamePayload eventId="25" address="1" connectionId="1" idVendor="2" idProduct="3" '
        'deviceSerial="SN" nickname="Drucker"/>',
        '<StringPayload eventId="63" string="DRIVER,x"/>',
        '<RenameServerPayload eventId="18" serverSerial="S1" serverName="Hub"/>',
        '<HostPortPayload eventId="21" host="127.0.0.1" port="17625"/>',
    ]
    for i, xml in enumerate(payloads):
        write("payload_text", "payload-%d" % i, bytes([i]) + xml.encode())

    for i, name in enumerate([b"hub1", b"../../General/AdminMode", "Zürich-本".encode(), b"100%", b"",
                              b"Hub\xf4\x90\x80\x80"]):
        write("config_key", "name-%d" % i, name)

    # Administration messages: switches (1 dialog block, 2 the hub enciphers
    # the plain text that follows), the password, the payload.
    def remote_exec(a, b, c):
        return struct.pack("<III", len(a), len(b), len(c)) + a + b + c
    for i, (a, b, c) in enumerate([(b"7575", b"gotPort", b""), (b"a", b"gotTwo", b"b"), (b"q", b"", b""),
                                   (b"x", b'gotPort("y")', b""), (b"4142", b"append", b"\\\\x41")]):
        write("admin_answers", "answer-%d" % i, bytes([2]) + piece(b"secret") + remote_exec(a, b, c))
    write("admin_answers", "answer-short", bytes([2]) + piece(b"secret") + struct.pack("<II", 1, 0))
    write("admin_answers", "answer-enciphered", bytes([0]) + piece(b"secret") + bytes(range(40)))
    xrc = (b'<?xml version="1.0"?><resource><object class="wxDialog" name="mainDialog">'
           b'<object class="wxButton" name="ok"><label>OK</label></object></object>'
           b'<script>def buttonClicked(n) { print(n); }</script></resource>')
    write("admin_answers", "dialog", bytes([3]) + piece(b"secret") + xrc)
    write("admin_answers", "dialog-latin1", bytes([3]) + piece(b"pw") + b"<?xml?>\xe4\xf6")
    # Found by the fuzzer: a sequence above U+10FFFF that the toolkit decodes
    # but cannot encode again (an assertion), under the empty password.
    write("admin_answers", "dialog-above-unicode", bytes([3]) + piece(b"") + b"<?xml?>\xf4\x9c\x8d\x8b\xd2\x82")
    write("admin_answers", "dialog-long-password", bytes([3]) + piece(b"p" * 60) + b"<?xml?>")

    write("language_table", "embedded", bytes([1]) + piece(b"EN-US") + piece(b"TREE_ROOT_LABEL") +
          piece(b"<l>SAVE_PASSWORD_LABEL</l><l>PASSWORD_LABEL</l>"))
    table = b"EN-US\nA_KEY\t=Text\nKEY\t\t = Other\n\nDE-DE\nA_KEY\t=Text2\n"
    write("language_table", "small-table", bytes([0]) + piece(b"DE-DE") + piece(b"A_KEY") + piece(b"A_KEY KEY") +
          table)


if __name__ == "__main__":
    main()
