#ifndef VELDO_DEVICE_DEVIO_H
#define VELDO_DEVICE_DEVIO_H

// Device-level input and output towards the VELDO240 controller.
//
// The controller link currently consists only of the TCP connection made by
// the main window; this class fixes the shape of the device layer so that a
// real protocol can be put behind it later without touching its callers.
// Until then every operation reports a fixed result and has no side effects,
// so any call order is safe.
class DevIO
{
public:
    DevIO() {}

    void myInit();
    void openPort();
    int reset();
    int getAttention();
    int write(unsigned char* buffer, unsigned long length, unsigned int flags);
    int close();
    int read(unsigned char* buffer, unsigned long length, int timeout);
    void listDevices(void* devices, unsigned int* count);
    void setSerial(const char* serial);
    int writeCRCBuf(unsigned char* buffer, unsigned int length);
    int writeFileCmd(const char* command);
    int updateFS();
};

#endif // VELDO_DEVICE_DEVIO_H
