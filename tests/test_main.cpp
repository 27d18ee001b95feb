// The main of the test programs without a window: the tests run with a home
// of their own.
#include "test_support.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const PrivateHome home;
    return RUN_ALL_TESTS();
}
