// Tools/TextPack/TextPackToolTest.cpp
#include "Tools/TextPack/TextPackTool.h"

#include "Engine/Text/TextPack.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

namespace {

TEST(TextPackTool, BuildsTheIndexBlocksVoicesAndKeys) {
    const std::string source =
        "# comment\n"
        "5\tHello\\nworld\n"
        "300 voice=77\t[an] sword\n"
        "301 key=9:0123456789abcdef\tsecret\n"
        "\n"
        "49787\t%str1%\n";
    std::map<u32, std::vector<u8>> files;
    std::string errors;
    ASSERT_TRUE(TextPackBuild(source, 2, 0x500, 0x600, &files, &errors)) << errors;
    ASSERT_EQ(files.size(), 4u);  // index, blocks 0, 1 and 194
    TextPackIndex index;
    ASSERT_TRUE(TextPackReadIndex(files[0x500].data(), u32(files[0x500].size()), &index));
    EXPECT_EQ(index.language, 2u);
    ASSERT_EQ(index.blocks.size(), 3u);
    EXPECT_EQ(index.blocks[0], (std::pair<u32, u32>(0, 0x600)));
    EXPECT_EQ(index.blocks[1], (std::pair<u32, u32>(1, 0x601)));
    EXPECT_EQ(index.blocks[2], (std::pair<u32, u32>(49787 >> 8, 0x602)));
    std::vector<TextPackEntry> entries;
    ASSERT_TRUE(TextPackReadBlock(files[0x600].data(), u32(files[0x600].size()), &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, u"Hello\nworld");
    ASSERT_TRUE(TextPackReadBlock(files[0x601].data(), u32(files[0x601].size()), &entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].voiceId, 77u);
    EXPECT_EQ(entries[1].keyId, 9u);
    std::u16string plain = entries[1].text;
    TextPackCipher(&plain, 0x0123456789ABCDEFull);
    EXPECT_EQ(plain, u"secret");
}

TEST(TextPackTool, RejectsBadSourcesWithTheLine) {
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"5 Hello\n", "line 1: no tab"},
        {"x\tHello\n", "line 1: bad id"},
        {"0\tHello\n", "line 1: bad id"},
        {"5 voice=x\tHello\n", "line 1: bad id"},
        {"5 key=1\tHello\n", "line 1: bad id"},
        {"5 key=0:12\tHello\n", "line 1: bad id"},
        {"5\ta\n5\tb\n", "line 2: text id 5 given twice"},
        {"5\ta\\q\n", "line 1: bad escape"},
    };
    for (const auto& c : cases) {
        std::map<u32, std::vector<u8>> files;
        std::string errors;
        EXPECT_FALSE(TextPackBuild(c.source, 0, 1, 2, &files, &errors)) << c.source;
        EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    }
}

}  // namespace
