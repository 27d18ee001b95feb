#include "devIO.h"

// No device protocol exists yet: the arguments are accepted for the sake of
// the interface but deliberately left untouched (buffers are neither read nor
// written), so callers cannot come to depend on behaviour that is not there.

void DevIO::myInit()
{
}

void DevIO::openPort()
{
}

int DevIO::reset()
{
    return 1;
}

int DevIO::getAttention()
{
    return 0;
}

int DevIO::write(unsigned char* /*buffer*/, unsigned long /*length*/, unsigned int /*flags*/)
{
    return 0;
}

int DevIO::close()
{
    return 1;
}

int DevIO::read(unsigned char* /*buffer*/, unsigned long /*length*/, int /*timeout*/)
{
    return 0;
}

void DevIO::listDevices(void* /*devices*/, unsigned int* /*count*/)
{
}

void DevIO::setSerial(const char* /*serial*/)
{
}

int DevIO::writeCRCBuf(unsigned char* /*buffer*/, unsigned int /*length*/)
{
    return 0;
}

int DevIO::writeFileCmd(const char* /*command*/)
{
    return 0;
}

int DevIO::updateFS()
{
    return 0;
}
