// Knows nothing but libusb: lists the HID devices of vendor 0x3412 and reads each one's identification
// with SET_REPORT / GET_REPORT of command 0x8F. Exits 0 when it found the number of devices asked for.
#include <libusb-1.0/libusb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Returns the index of the first interface in configuration 0 that has any HID alternate setting,
// or -1 when there is none or the descriptor can't be read. The outer loop stops once one is
// found.
int HidInterface(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(device, 0, &config) != 0)
        return -1;
    int found = -1;
    for (int i = 0; i < config->bNumInterfaces && found < 0; ++i)
        for (int a = 0; a < config->interface[i].num_altsetting; ++a)
            if (config->interface[i].altsetting[a].bInterfaceClass == LIBUSB_CLASS_HID)
                found = i;
    libusb_free_config_descriptor(config);
    return found;
}

bool ReadId(libusb_device* device, int interface, std::string& id)
{
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != 0)
        return false;
    bool ok = false;
    if (libusb_claim_interface(handle, interface) == 0) {
        // A 7-byte feature report with command 0x8F in byte 4. The last byte holds 0xFF + 0x8F cut
        // to one byte, which is 0x8E.
        unsigned char request[7] = {0, 0, 0, 0, 0x8F, 0, static_cast<unsigned char>(0xFF + 0x8F)};
        unsigned char answer[128] = {};
        // SET_REPORT then GET_REPORT of feature report 0 on the interface, each with a 1 s
        // timeout. The answer must fill all 128 bytes, start with 0 and give a text length of at
        // most 125 in byte 1, so the text read from byte 2 stays inside the buffer (2 + 125 =
        // 127).
        if (libusb_control_transfer(handle, 0x21, 9, 0x0300, static_cast<uint16_t>(interface), request,
                                    sizeof request, 1000) == sizeof request &&
            libusb_control_transfer(handle, 0xA1, 1, 0x0300, static_cast<uint16_t>(interface), answer,
                                    sizeof answer, 1000) == sizeof answer &&
            answer[0] == 0 && answer[1] <= 125) {
            id.assign(reinterpret_cast<char*>(answer + 2), answer[1]);
            ok = true;
        }
        libusb_release_interface(handle, interface);
    }
    libusb_close(handle);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // Without an argument any count passes. A non-numeric argument becomes 0 through atoi.
    const int expected = argc > 1 ? std::atoi(argv[1]) : -1;
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0)
        return 1;
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(context, &list);
    int identified = 0;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        // Devices of other vendors, devices without a HID interface and devices whose
        // identification can't be read are skipped and not counted.
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0 || descriptor.idVendor != 0x3412)
            continue;
        int interface = HidInterface(list[i]);
        if (interface < 0)
            continue;
        std::string id;
        if (!ReadId(list[i], interface, id))
            continue;
        std::printf("%03d:%d %04x %s\n", libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]),
                    descriptor.idProduct, id.c_str());  // cp1251 as it came
        ++identified;
    }
    if (count > 0)
        libusb_free_device_list(list, 1);
    libusb_exit(context);
    return expected < 0 || identified == expected ? 0 : 1;
}
