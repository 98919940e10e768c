/* usbfsprobe: talks to a USB device through the kernel's usbfs, the way a
 * user-space driver does, for the real-kernel test.  Linked statically so
 * that the guest needs nothing for it.
 *
 *   usbfsprobe list                  every USB device: bus, address, ids
 *   usbfsprobe path VID:PID          the usbfs node of the device
 *   usbfsprobe CHECK VID:PID         one check against the simulated device:
 *     descriptors   device and configuration descriptors, read from the
 *                   usbfs node and with GET_DESCRIPTOR control transfers
 *     control-echo  a vendor control OUT whose data the following control
 *                   IN returns
 *     bulk-loopback 64 KiB out and back on endpoints 0x01/0x82, once in one
 *                   transfer each way and once in 4 KiB pieces, compared
 *                   byte for byte
 *     halt          SET_FEATURE(ENDPOINT_HALT) on 0x82, a bulk IN that
 *                   stalls, CLEAR_FEATURE through USBDEVFS_CLEAR_HALT, and
 *                   the endpoint working again
 *     timeout       a bulk IN with nothing to read that times out (the
 *                   kernel unlinks it), then a loopback that shows nothing
 *                   was lost or answered twice
 *     iso-in        isochronous IN on 0x84, 8 packets of 192 bytes: each
 *                   packet's length and its bytes where the kernel put them
 *                   (the source fills odd packets to a third)
 *     transfer-loop bulk loopbacks until one fails (for a hub that goes
 *                   away in the middle of a transfer); exit 0 when one
 *                   failed with an error, 1 when all passed
 *
 * Prints "ok: ..." or "FAIL: ..." lines; exits 0 when every step passed.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define SYSFS_USB "/sys/bus/usb/devices"
#define EP_OUT 0x01
#define EP_IN 0x82
#define IFACE 0
#define LOOP_SIZE (64 * 1024)
#define PIECE (4 * 1024)

/* Counts the failed steps of one run. Only fail() raises it, and main turns a non-zero count into
   exit status 1, so a check can report one step as failed and still carry on with the next. */
static int failures;

/* Flushes after each line so that a reader of the output sees the result at once, even if a later
   step hangs or the guest dies. */
static void ok(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    printf("ok: ");
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    fflush(stdout);
}

/* Prints and counts, but does not end the check: a caller that cannot go on has to return by
   itself. Arguments such as strerror(errno) are evaluated before the call, so the printing in here
   cannot change them. */
static void fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    printf("FAIL: ");
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    fflush(stdout);
    ++failures;
}

/* Reads the first line of one sysfs attribute into out, without its newline. Returns -1 only when
   the file cannot be opened, and then leaves out untouched; an empty attribute gives 0 and an
   empty string. */
static int readSysfs(const char* dir, const char* name, char* out, size_t size) {
    char path[512];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    if (!fgets(out, (int)size, f)) out[0] = 0;
    fclose(f);
    out[strcspn(out, "\n")] = 0;
    return 0;
}

/* Calls fn for every USB device (not interface) in sysfs; stops when fn
 * returns non-zero and returns that value. */
static int eachDevice(int (*fn)(const char* dir, void* arg), void* arg) {
    DIR* d = opendir(SYSFS_USB);
    if (!d) return 0;
    struct dirent* e;
    int r = 0;
    while (!r && (e = readdir(d))) {
        /* Interface entries have a colon in their name, as in 1-1:1.0, while devices are named
           like 1-1 or usb1. Skipping the colon keeps a device from being reported once more for
           each of its interfaces. */
        if (e->d_name[0] == '.' || strchr(e->d_name, ':')) continue;
        char dir[512], v[32];
        snprintf(dir, sizeof dir, "%s/%s", SYSFS_USB, e->d_name);
        /* An entry without a readable idVendor is passed over. The value itself is dropped,
           because each callback reads the attributes it needs from dir. */
        if (readSysfs(dir, "idVendor", v, sizeof v) == 0) r = fn(dir, arg);
    }
    closedir(d);
    return r;
}

static int printDevice(const char* dir, void* arg) {
    (void)arg;
    /* The buffers start out empty because the results of readSysfs are ignored below: an attribute
       that is absent, as product often is, then prints as nothing instead of as stale bytes.
       Returning 0 keeps eachDevice going to the next device. */
    char bus[16] = "", dev[16] = "", vid[16] = "", pid[16] = "", product[128] = "";
    readSysfs(dir, "busnum", bus, sizeof bus);
    readSysfs(dir, "devnum", dev, sizeof dev);
    readSysfs(dir, "idVendor", vid, sizeof vid);
    readSysfs(dir, "idProduct", pid, sizeof pid);
    readSysfs(dir, "product", product, sizeof product);
    printf("bus %s device %s id %s:%s %s\n", bus, dev, vid, pid, product);
    return 0;
}

/* Carries the wanted ids into matchDevice and the node path back out. The ids are kept as text,
   four hex digits and the terminator, in the form sysfs prints them. */
struct Match {
    char vid[8], pid[8];
    char node[64];
};

/* Callback for eachDevice: 0 means keep looking, 1 means found with m->node filled in. A device
   whose attributes cannot be read counts as no match, so one that vanishes during the scan does
   not end the search. With several devices of the same ids, the first one listed wins. */
static int matchDevice(const char* dir, void* arg) {
    struct Match* m = arg;
    char vid[16], pid[16], bus[16], dev[16];
    if (readSysfs(dir, "idVendor", vid, sizeof vid) || readSysfs(dir, "idProduct", pid, sizeof pid)) return 0;
    /* This is a comparison of text, not of numbers. Sysfs pads ids to four lower-case digits, so
       1d6b:2 does not match a device that sysfs shows as 1d6b and 0002. */
    if (strcmp(vid, m->vid) || strcmp(pid, m->pid)) return 0;
    if (readSysfs(dir, "busnum", bus, sizeof bus) || readSysfs(dir, "devnum", dev, sizeof dev)) return 0;
    /* Sysfs gives plain decimal numbers while the node names are padded to three digits: bus 1,
       device 4 becomes /dev/bus/usb/001/004. The %03d conversion needs an int, hence atoi. */
    snprintf(m->node, sizeof m->node, "/dev/bus/usb/%03d/%03d", atoi(bus), atoi(dev));
    return 1;
}

/* Returns 0 with m->node set, or -1 both for ids that do not parse and for a device that is not
   there. In the first case the user sees the message on stderr as well as main's "no USB device"
   line. */
static int findNode(const char* ids, struct Match* m) {
    memset(m, 0, sizeof *m);
    if (sscanf(ids, "%4[0-9a-f]:%4[0-9a-f]", m->vid, m->pid) != 2) {
        fprintf(stderr, "usbfsprobe: ids must read VID:PID in lower-case hex, not %s\n", ids);
        return -1;
    }
    return eachDevice(matchDevice, m) ? 0 : -1;
}

/* Returns the number of bytes moved in the data stage, or -1 with errno set. The direction comes
   from the top bit of type, so data is read for an OUT request and filled for an IN one. The
   timeout is in milliseconds. */
static int control(int fd, uint8_t type, uint8_t request, uint16_t value, uint16_t index, void* data,
                   uint16_t length) {
    struct usbdevfs_ctrltransfer c = {
        .bRequestType = type, .bRequest = request, .wValue = value, .wIndex = index,
        .wLength = length, .timeout = 3000, .data = data};
    return ioctl(fd, USBDEVFS_CONTROL, &c);
}

/* Synchronous transfer that returns the byte count, or -1 with errno set. Bit 7 of ep chooses the
   direction: 0x01 sends data, 0x82 fills it. An IN may return fewer bytes than length, so callers
   look at the count. */
static int bulk(int fd, unsigned ep, void* data, unsigned length, unsigned timeoutMs) {
    struct usbdevfs_bulktransfer b = {.ep = ep, .len = length, .timeout = timeoutMs, .data = data};
    return ioctl(fd, USBDEVFS_BULK, &b);
}

/* The i * 131 term alone repeats every 256 bytes, so i >> 9 shifts the values by one for each
   further 512 bytes, and a swapped or repeated 512-byte block nearby shows up. With seed 1, byte 0
   is 17, byte 1 is 148, byte 256 is 17 again and byte 512 is 18. Different seeds tell the data of
   one loopback from that of the one before. */
static void pattern(uint8_t* p, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; ++i) p[i] = (uint8_t)(i * 131 + (i >> 9) + seed * 17);
}

/* Takes the interface for this descriptor before its endpoints are used. There is no matching
   release in this program: the kernel drops the claim when the descriptor is closed. A failure is
   already reported here, so callers just return. */
static int claim(int fd) {
    unsigned iface = IFACE;
    if (ioctl(fd, USBDEVFS_CLAIMINTERFACE, &iface) != 0) {
        fail("claim interface %u: %s", iface, strerror(errno));
        return -1;
    }
    return 0;
}

/* Out and back: `total` bytes written in pieces of `piece`, then read back
 * in pieces of `piece`; compared byte for byte. */
static int loopback(int fd, size_t total, size_t piece, unsigned seed, const char* what) {
    uint8_t* out = malloc(total);
    uint8_t* in = calloc(1, total);
    int good = 0;
    if (!out || !in) {
        fail("%s: out of memory", what);
        goto done;
    }
    pattern(out, total, seed);
    /* All pieces go out before the first one is read back, so the device has to hold the full
       total. A short OUT counts as a failure, because the offsets of the following pieces would no
       longer line up. */
    for (size_t at = 0; at < total; at += piece) {
        int r = bulk(fd, EP_OUT, out + at, (unsigned)piece, 5000);
        if (r != (int)piece) {
            fail("%s: bulk OUT at %zu gave %d (%s)", what, at, r, r < 0 ? strerror(errno) : "short");
            goto done;
        }
    }
    /* Reads move on by what actually arrived, so data that comes back in smaller parts than it was
       sent is accepted. Zero bytes is an error here; without that test the loop would never
       advance. */
    for (size_t at = 0; at < total;) {
        int r = bulk(fd, EP_IN, in + at, (unsigned)piece, 5000);
        if (r <= 0) {
            fail("%s: bulk IN at %zu gave %d (%s)", what, at, r, r < 0 ? strerror(errno) : "empty");
            goto done;
        }
        at += (size_t)r;
    }
    for (size_t i = 0; i < total; ++i) {
        if (in[i] != out[i]) {
            fail("%s: byte %zu came back as 0x%02x, sent 0x%02x", what, i, in[i], out[i]);
            goto done;
        }
    }
    /* Reached only when every byte matched. The error paths jump past it with good still 0, and
       since free accepts NULL, a failed allocation can use the same exit. */
    good = 1;
done:
    free(out);
    free(in);
    return good;
}

static void checkDescriptors(int fd) {
    uint8_t buf[4096];
    /* Reading a usbfs node gives the 18-byte device descriptor followed by the configuration
       descriptors. At least 18 + 9 bytes are needed, because the fields of the first
       configuration's 9-byte header are used below. */
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 18 + 9) {
        fail("descriptors read from the node: %zd bytes", n);
        return;
    }
    const struct usb_device_descriptor* d = (const void*)buf;
    const struct usb_config_descriptor* c = (const void*)(buf + 18);
    if (d->bLength != 18 || d->bDescriptorType != USB_DT_DEVICE || d->bNumConfigurations != 2 ||
        c->bDescriptorType != USB_DT_CONFIG)
        fail("device descriptor from the node: length %u type %u configurations %u", d->bLength,
             d->bDescriptorType, d->bNumConfigurations);
    else
        ok("device descriptor %04x:%04x, usb %x.%02x, %u configurations, first configuration %u bytes with %u "
           "interface(s)",
           d->idVendor, d->idProduct, d->bcdUSB >> 8, d->bcdUSB & 0xff, d->bNumConfigurations,
           c->wTotalLength, c->bNumInterfaces);

    uint8_t dd[18];
    /* wValue holds the descriptor type in its high byte and the index in its low byte, so this is
       0x0100. The answer comes from the device itself, whereas the node serves what the kernel
       keeps, and the two must agree. */
    int r = control(fd, USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, dd, sizeof dd);
    if (r != 18 || memcmp(dd, buf, 18) != 0)
        fail("GET_DESCRIPTOR(device) gave %d bytes%s", r, r == 18 ? " that differ from the node's" : "");
    else
        ok("GET_DESCRIPTOR(device) matches");

    uint8_t cd[512];
    /* Asks for more than the configuration is expected to need, so the device ends the transfer
       early. The count returned must then equal wTotalLength, which covers the header and every
       interface and endpoint descriptor behind it. */
    r = control(fd, USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_CONFIG << 8, 0, cd, sizeof cd);
    if (r < 9 || r != c->wTotalLength || memcmp(cd, buf + 18, (size_t)r) != 0)
        fail("GET_DESCRIPTOR(configuration) gave %d bytes (expected %u)", r, c->wTotalLength);
    else
        ok("GET_DESCRIPTOR(configuration) matches, %d bytes", r);

    /* The endpoints of configuration 1 as the simulated device declares them. */
    static const struct { uint8_t address, type; } expected[] = {
        {0x01, USB_ENDPOINT_XFER_BULK}, {0x82, USB_ENDPOINT_XFER_BULK}, {0x83, USB_ENDPOINT_XFER_INT},
        {0x84, USB_ENDPOINT_XFER_ISOC}, {0x86, USB_ENDPOINT_XFER_BULK}, {0x07, USB_ENDPOINT_XFER_BULK}};
    size_t found = 0;
    for (size_t at = 9; at + 2 <= (size_t)r && cd[at] >= 2; at += cd[at]) {
        if (cd[at + 1] != USB_DT_ENDPOINT || at + 7 > (size_t)r) continue;
        /* The transfer type is in the low two bits of bmAttributes. The mask matters for the
           isochronous endpoint, whose higher bits may describe synchronisation: an attribute byte
           of 0x05 still counts as type 1. */
        for (size_t k = 0; k < sizeof expected / sizeof expected[0]; ++k)
            if (cd[at + 2] == expected[k].address && (cd[at + 3] & 3) == expected[k].type) ++found;
    }
    if (found != sizeof expected / sizeof expected[0])
        fail("configuration 1 lists %zu of the 6 expected endpoints", found);
    else
        ok("configuration 1 lists the 6 endpoints");

    uint8_t sd[64];
    /* The request value is 0x0303, string type and index 3, and 0x0409 is the language id for US
       English. A string descriptor has two header bytes and then two bytes per character, so the
       seven characters of the serial make 2 + 14 = 16 bytes, with character i at offset 2 + 2 * i. */
    r = control(fd, USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_STRING << 8 | 3, 0x0409, sd, sizeof sd);
    static const char serial[] = "SIM0001";
    int same = r == (int)(2 + 2 * strlen(serial));
    for (size_t i = 0; same && i < strlen(serial); ++i) same = sd[2 + 2 * i] == (uint8_t)serial[i];
    if (!same)
        fail("GET_DESCRIPTOR(string 3) gave %d bytes, not \"%s\"", r, serial);
    else
        ok("GET_DESCRIPTOR(string 3) reads \"%s\"", serial);
}

static void checkControlEcho(int fd) {
    uint8_t out[300], in[512];
    pattern(out, sizeof out, 3);
    int r = control(fd, USB_DIR_OUT | USB_TYPE_VENDOR, 0x51, 0, 0, out, sizeof out);
    if (r != (int)sizeof out) {
        fail("vendor control OUT of %zu bytes gave %d (%s)", sizeof out, r, r < 0 ? strerror(errno) : "short");
        return;
    }
    memset(in, 0, sizeof in);
    /* The buffer offers 512 bytes but only the 300 sent before may come back, so the expected
       result is the size of out and not the requested length. This also shows that a short control
       IN reports its true size. */
    r = control(fd, USB_DIR_IN | USB_TYPE_VENDOR, 0x52, 0, 0, in, sizeof in);
    if (r != (int)sizeof out || memcmp(in, out, sizeof out) != 0)
        fail("vendor control IN gave %d bytes%s", r, r == (int)sizeof out ? " that differ" : "");
    else
        ok("control transfer echoed %zu bytes", sizeof out);
    /* A device refuses a request it does not know by stalling, which usbfs reports as EPIPE. Any
       other errno, a time-out for instance, would mean that the refusal was lost on the way. */
    r = control(fd, USB_DIR_IN | USB_TYPE_VENDOR, 0x55, 0, 0, in, 4);
    if (r >= 0 || errno != EPIPE)
        fail("an unknown vendor request gave %d (%s), not a stall", r, r < 0 ? strerror(errno) : "data");
    else
        ok("an unknown vendor request stalls (EPIPE)");
}

static void checkBulkLoopback(int fd) {
    if (claim(fd)) return;
    if (loopback(fd, LOOP_SIZE, LOOP_SIZE, 1, "64 KiB in one transfer"))
        ok("64 KiB bulk loopback in one transfer each way, byte for byte");
    /* The second run uses another seed, so bytes left over from the first cannot pass as the
       answer. It also runs when the first one failed, which shows whether only one transfer size
       is affected. */
    if (loopback(fd, LOOP_SIZE, PIECE, 2, "64 KiB in 4 KiB pieces"))
        ok("64 KiB bulk loopback in 4 KiB pieces, byte for byte");
}

static void checkHalt(int fd) {
    if (claim(fd)) return;
    /* For an endpoint recipient wIndex is the endpoint address, direction bit included, so 0x82
       halts only the IN side. Without a halt in place the later steps would prove nothing, hence
       the return on failure. */
    int r = control(fd, USB_RECIP_ENDPOINT, USB_REQ_SET_FEATURE, USB_ENDPOINT_HALT, EP_IN, NULL, 0);
    if (r != 0) {
        fail("SET_FEATURE(ENDPOINT_HALT) on 0x%02x gave %d (%s)", EP_IN, r, r < 0 ? strerror(errno) : "?");
        return;
    }
    uint8_t status[2] = {0, 0};
    r = control(fd, USB_DIR_IN | USB_RECIP_ENDPOINT, USB_REQ_GET_STATUS, 0, EP_IN, status, 2);
    /* Bit 0 of the two-byte endpoint status is the halt flag. The transfer below checks the effect
       of the halt; this checks that the device reports it. */
    if (r != 2 || !(status[0] & 1))
        fail("GET_STATUS of the halted endpoint gave %d bytes, halt bit %u", r, status[0] & 1);
    else
        ok("endpoint 0x%02x halted", EP_IN);
    uint8_t buf[64];
    r = bulk(fd, EP_IN, buf, sizeof buf, 3000);
    if (r >= 0 || errno != EPIPE)
        fail("bulk IN on the halted endpoint gave %d (%s), not a stall", r, r < 0 ? strerror(errno) : "data");
    else
        ok("bulk IN on the halted endpoint stalls (EPIPE)");
    unsigned ep = EP_IN;
    /* This ioctl is used instead of a plain CLEAR_FEATURE control request because the kernel also
       resets its own data toggle for the endpoint. With a plain request the device would restart
       its toggle while the host kept the old one, and the next transfer could go wrong. */
    if (ioctl(fd, USBDEVFS_CLEAR_HALT, &ep) != 0) {
        fail("CLEAR_FEATURE(ENDPOINT_HALT) through USBDEVFS_CLEAR_HALT: %s", strerror(errno));
        return;
    }
    r = control(fd, USB_DIR_IN | USB_RECIP_ENDPOINT, USB_REQ_GET_STATUS, 0, EP_IN, status, 2);
    if (r != 2 || (status[0] & 1))
        fail("GET_STATUS after the clear gave %d bytes, halt bit %u", r, status[0] & 1);
    else
        ok("CLEAR_FEATURE(ENDPOINT_HALT) cleared the halt");
    if (loopback(fd, PIECE, PIECE, 4, "loopback after the clear")) ok("the endpoint works again");
}

static void checkTimeout(int fd) {
    if (claim(fd)) return;
    uint8_t buf[512];
    /* Relies on the loopback buffer of the device being empty, so nothing in this check may send
       on endpoint 0x01 before this line. The wait is 500 ms. */
    int r = bulk(fd, EP_IN, buf, sizeof buf, 500);
    if (r >= 0 || errno != ETIMEDOUT)
        fail("bulk IN with nothing to read gave %d (%s), not a time-out", r, r < 0 ? strerror(errno) : "data");
    else
        ok("bulk IN with nothing to read timed out (ETIMEDOUT); the kernel unlinked it");
    /* The unlinked request must not take the next data. */
    if (loopback(fd, 2 * PIECE, PIECE, 5, "loopback after the time-out"))
        ok("loopback after the time-out returns every byte once");
}

#define ISO_EP 0x84
#define ISO_PACKETS 8
#define ISO_SLOT 192

static void checkIsoIn(int fd) {
    if (claim(fd)) return;
    /* The packet descriptors follow the request as its last member. */
    union {
        /* struct usbdevfs_urb ends in an array without a size. The bytes member makes the union
           large enough for the eight packet descriptors, which would otherwise be written past the
           end of urb. */
        struct usbdevfs_urb urb;
        unsigned char bytes[sizeof(struct usbdevfs_urb) + ISO_PACKETS * sizeof(struct usbdevfs_iso_packet_desc)];
    } u;
    static uint8_t data[ISO_PACKETS * ISO_SLOT];
    memset(&u, 0, sizeof u);
    /* Fills the buffer with a known value so that slots the kernel never wrote do not hold zeros
       that could look like data. */
    memset(data, 0xEE, sizeof data);
    u.urb.type = USBDEVFS_URB_TYPE_ISO;
    u.urb.endpoint = ISO_EP;
    /* Lets the kernel choose the starting frame, so none has to be worked out here. */
    u.urb.flags = USBDEVFS_URB_ISO_ASAP;
    u.urb.buffer = data;
    u.urb.buffer_length = sizeof data;
    u.urb.number_of_packets = ISO_PACKETS;
    /* Each packet gets a slot of its own, and the lengths add up to buffer_length: 8 * 192 = 1536
       bytes. */
    for (int i = 0; i < ISO_PACKETS; ++i) u.urb.iso_frame_desc[i].length = ISO_SLOT;
    if (ioctl(fd, USBDEVFS_SUBMITURB, &u.urb) != 0) {
        fail("submit isochronous IN: %s", strerror(errno));
        return;
    }
    void* done = NULL;
    for (int waited = 0; waited < 5000; waited += 10) {
        /* Reaps without blocking, so that a request that never completes cannot hang the test: at
           most 500 tries with a 10 ms sleep between them. EAGAIN means that nothing has finished
           yet; any other error ends the check. */
        if (ioctl(fd, USBDEVFS_REAPURBNDELAY, &done) == 0) break;
        if (errno != EAGAIN) {
            fail("reap isochronous IN: %s", strerror(errno));
            return;
        }
        poll(NULL, 0, 10);
    }
    /* The kernel hands back the address that was submitted, so done equals &u.urb only for this
       request and stays NULL when time runs out. The pending request is then cancelled, since u is
       on the stack and ends with this function. */
    if (done != &u.urb) {
        ioctl(fd, USBDEVFS_DISCARDURB, &u.urb);
        fail("isochronous IN did not complete within 5 s");
        return;
    }
    if (u.urb.status != 0) {
        fail("isochronous IN completed with status %d", u.urb.status);
        return;
    }
    /* Packet i holds ISO_SLOT bytes (a third for odd i), byte k being
     * first + 7 i + k for a first byte that depends on the request. */
    const uint8_t first = data[0];
    unsigned total = 0;
    for (int i = 0; i < ISO_PACKETS; ++i) {
        const unsigned want = i % 2 ? ISO_SLOT / 3 : ISO_SLOT;
        const struct usbdevfs_iso_packet_desc* p = &u.urb.iso_frame_desc[i];
        if (p->status != 0 || p->actual_length != want) {
            fail("isochronous packet %d: status %d, %u bytes (expected %u)", i, p->status, p->actual_length, want);
            return;
        }
        for (unsigned k = 0; k < want; ++k) {
            /* Packets are looked up by slot and not by the sum of the earlier lengths. Packet 1
               brings only 64 bytes, yet packet 2 must start at 2 * 192 = 384 and not at 256. The
               sum is cut to eight bits because the device's byte values wrap. */
            const uint8_t got = data[i * ISO_SLOT + k];
            if (got != (uint8_t)(first + 7 * i + k)) {
                fail("isochronous packet %d byte %u is 0x%02x, expected 0x%02x", i, k, got,
                     (uint8_t)(first + 7 * i + k));
                return;
            }
        }
        total += want;
    }
    /* The request's own count must cover only bytes received, not the gaps after short packets: 4
       * 192 + 4 * 64 = 1024 of the 1536 in the buffer. */
    if ((unsigned)u.urb.actual_length != total)
        fail("isochronous IN actual length %d, packets add up to %u", u.urb.actual_length, total);
    else
        ok("isochronous IN: %d packets, %u bytes, each at its own offset", ISO_PACKETS, total);
}

/* The result is the exit status, with the usual sense turned round because a failed transfer is
   the expected end. Status 2 means that the interface could not be claimed, so no transfer was
   tried. The failures counter plays no part in it. */
static int transferLoop(int fd) {
    if (claim(fd)) return 2;
    for (unsigned i = 0; i < 100000; ++i) {
        if (!loopback(fd, LOOP_SIZE, PIECE, i, "transfer loop")) {
            printf("transfer %u failed\n", i);
            return 0;
        }
        /* Printed once, after a full loopback has passed, so whoever watches the output knows that
           transfers are under way and the hub can now be taken away. */
        if (i == 0) {
            printf("transfers running\n");
            fflush(stdout);
        }
    }
    return 1;
}

int main(int argc, char** argv) {
    /* Output to a pipe or file would otherwise be held back in blocks. Line buffering also covers
       the printf calls that do not go through ok() or fail(). */
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc == 2 && strcmp(argv[1], "list") == 0) {
        eachDevice(printDevice, NULL);
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: usbfsprobe list | path VID:PID | descriptors|control-echo|bulk-loopback|halt|"
                        "timeout|iso-in|transfer-loop VID:PID\n");
        return 2;
    }
    struct Match m;
    /* The device is looked up before the name of the check is examined, so a misspelt check is
       reported with status 2 only when the device exists and can be opened. */
    if (findNode(argv[2], &m) != 0) {
        printf("FAIL: no USB device %s\n", argv[2]);
        return 1;
    }
    if (strcmp(argv[1], "path") == 0) {
        printf("%s\n", m.node);
        return 0;
    }
    /* Write access is needed even for checks that only read, because usbfs refuses its transfer
       ioctls on a descriptor opened read-only. */
    int fd = open(m.node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("FAIL: open %s: %s\n", m.node, strerror(errno));
        return 1;
    }
    int rc;
    if (strcmp(argv[1], "descriptors") == 0)
        checkDescriptors(fd);
    else if (strcmp(argv[1], "control-echo") == 0)
        checkControlEcho(fd);
    else if (strcmp(argv[1], "bulk-loopback") == 0)
        checkBulkLoopback(fd);
    else if (strcmp(argv[1], "halt") == 0)
        checkHalt(fd);
    else if (strcmp(argv[1], "timeout") == 0)
        checkTimeout(fd);
    else if (strcmp(argv[1], "iso-in") == 0)
        checkIsoIn(fd);
    else if (strcmp(argv[1], "transfer-loop") == 0) {
        /* Leaves with its own status instead of going through the failures test at the end:
           loopback has called fail() by the time the expected error ends the loop, and that would
           turn success into 1. */
        rc = transferLoop(fd);
        close(fd);
        return rc;
    } else {
        fprintf(stderr, "usbfsprobe: unknown check %s\n", argv[1]);
        close(fd);
        return 2;
    }
    close(fd);
    return failures ? 1 : 0;
}
