#include "device/devIO.h"
#include "device/UI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct DevCall
{
    std::string name;
    std::function<int(DevIO&)> call;
    int expected;
};

// Every operation with a result, together with the argument buffers it is
// handed; the buffers are checked afterwards to make sure nothing was read
// into or written through them.
class DevIOTest : public ::testing::Test
{
protected:
    unsigned char buf[16];
    unsigned char pristine[16];
    unsigned int count = 77;

    void SetUp() override
    {
        for (unsigned i = 0; i < sizeof buf; ++i)
            buf[i] = static_cast<unsigned char>(0xA0 + i);
        std::memcpy(pristine, buf, sizeof buf);
    }

    std::vector<DevCall> Calls()
    {
        return {
            {"reset", [](DevIO& d) { return d.reset(); }, 1},
            {"getAttention", [](DevIO& d) { return d.getAttention(); }, 0},
            {"write", [this](DevIO& d) { return d.write(buf, sizeof buf, 3u); }, 0},
            {"close", [](DevIO& d) { return d.close(); }, 1},
            {"read", [this](DevIO& d) { return d.read(buf, sizeof buf, -1); }, 0},
            {"writeCRCBuf", [this](DevIO& d) { return d.writeCRCBuf(buf, sizeof buf); }, 0},
            {"writeFileCmd", [](DevIO& d) { return d.writeFileCmd("G0 X1"); }, 0},
            {"updateFS", [](DevIO& d) { return d.updateFS(); }, 0},
            // Operations without a result still go through the same
            // sequences; they report the neutral value -1 here.
            {"myInit", [](DevIO& d) { d.myInit(); return -1; }, -1},
            {"openPort", [](DevIO& d) { d.openPort(); return -1; }, -1},
            {"listDevices", [this](DevIO& d) { d.listDevices(buf, &count); return -1; }, -1},
            {"setSerial", [](DevIO& d) { d.setSerial("SN-0001"); return -1; }, -1},
        };
    }
};

TEST_F(DevIOTest, FixedResultsInForwardReverseAndRepeatedOrder)
{
    std::vector<DevCall> calls = Calls();
    DevIO dev;

    // Forward, backward, then each call several times in a row: a stub that
    // kept hidden state (a toggled "open" flag, a counter) would show here.
    std::vector<size_t> order;
    for (size_t i = 0; i < calls.size(); ++i)
        order.push_back(i);
    for (size_t i = calls.size(); i-- > 0;)
        order.push_back(i);
    for (size_t i = 0; i < calls.size(); ++i)
        for (int r = 0; r < 3; ++r)
            order.push_back(i);

    for (size_t idx : order)
    {
        const DevCall& c = calls[idx];
        EXPECT_EQ(c.expected, c.call(dev)) << c.name;
    }

    EXPECT_EQ(0, std::memcmp(buf, pristine, sizeof buf)) << "a buffer argument was touched";
    EXPECT_EQ(77u, count) << "listDevices touched its count argument";
}

TEST(UITest, ListsStartEmptyWithoutKeysAndInitListsKeepsThem)
{
    UI ui;
    const wxList* lists[] = {&ui.m_list1, &ui.m_list2, &ui.m_list3, &ui.m_list4};
    for (const wxList* l : lists)
    {
        EXPECT_TRUE(l->IsEmpty());
        EXPECT_EQ(wxKEY_NONE, l->GetKeyType());
    }

    ui.initLists();
    ui.initLists();

    for (const wxList* l : lists)
    {
        EXPECT_EQ(0u, l->GetCount());
        EXPECT_EQ(wxKEY_NONE, l->GetKeyType());
    }
}

} // namespace
