// A stream inflates piece by piece and stops with a fault past its cap;
// a stream cut short or with bytes behind it is named as such.
#include <gtest/gtest.h>

#include "deflate.h"
#include "inspect.h"

TEST(Inflate, StopsPastItsCap)
{
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); i += 7) data[i] = (char)i;
    std::string z = Deflate(data);
    const uint8_t* p = (const uint8_t*)z.data();
    size_t got = 0;
    auto count = [&](const uint8_t*, size_t n) { got += n; return true; };
    std::string why;
    EXPECT_TRUE(InflateStream(p, z.size(), data.size(), count, &why)) << why;
    EXPECT_EQ(got, data.size());

    got = 0;
    EXPECT_FALSE(InflateStream(p, z.size(), data.size() - 1, count, &why));
    EXPECT_NE(why.find("more than 299999 bytes"), std::string::npos) << why;
    EXPECT_LT(got, data.size());

    EXPECT_FALSE(InflateStream(p, z.size() / 2, data.size(), count, &why));
    EXPECT_EQ(why, "the stream is cut short");
    std::string behind = z + "xyz";
    EXPECT_FALSE(InflateStream((const uint8_t*)behind.data(), behind.size(), data.size(), count, &why));
    EXPECT_EQ(why, "the stream ends 3 bytes before its block does");
}
