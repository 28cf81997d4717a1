// Tools/ContentPack/ContentPackTest.cpp
#include "Tools/ContentPack/ContentPack.h"

#include "Game/Content/Content.h"
#include "Services/Packfile/PackFile.h"
#include "Testing/Testing.h"
#include "Tools/PackDump/PackDump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Content;

namespace {

// Fills a record of any definition with values that differ field by field: every scalar, text,
// array (two elements), reference and inline record gets something.
class CFiller {
public:
    explicit CFiller(u32 seed) : m_next(seed) {}

    void Record(const PackFieldDef* def, u8* rec, u32 depth) {
        const PackFieldDef* end = PackDefEnd(def);
        for (const PackFieldDef* f = def; f != end; ++f)
            Field(f, rec + f->memOffset, depth);
    }

private:
    u8* Alloc(size_t bytes) {
        m_blocks.emplace_back(new u8[bytes ? bytes : 1]());
        return m_blocks.back().get();
    }
    u32 Next() {
        m_next = m_next * 1103515245u + 12345u;
        return m_next >> 8;
    }

    void Field(const PackFieldDef* f, u8* value, u32 depth) {
        const u32 code = f->type & PACK_TYPE_MASK;
        switch (code) {
        case PACK_TYPE_FLOAT:
        case PACK_TYPE_FLOAT2:
        case PACK_TYPE_FLOAT3:
        case PACK_TYPE_FLOAT4:
            for (u32 i = 0; i < f->memSize; i += 4) {
                const f32 v = f32(i32(Next() % 20000) - 10000) / 7.0f;
                memcpy(value + i, &v, 4);
            }
            return;
        case PACK_TYPE_DOUBLE: {
            const f64 v = f64(Next()) / 3.0;
            memcpy(value, &v, 8);
            return;
        }
        case PACK_TYPE_WSTRING:
        case PACK_TYPE_FILENAME:
        case PACK_TYPE_FILEREF: {
            const std::u16string text = u"Text \u00e9\u4e2d <&> " + Testing::Wide(std::to_string(Next()));
            auto* copy = reinterpret_cast<wchar*>(Alloc((text.size() + 1) * 2));
            memcpy(copy, text.c_str(), text.size() * 2);
            const wchar* p = copy;
            memcpy(value, &p, sizeof(p));
            return;
        }
        case PACK_TYPE_STRING: {
            const std::string text = "script_" + std::to_string(Next());
            char* copy = reinterpret_cast<char*>(Alloc(text.size() + 1));
            memcpy(copy, text.c_str(), text.size());
            const char* p = copy;
            memcpy(value, &p, sizeof(p));
            return;
        }
        case PACK_TYPE_INLINE:
            Record(f->sub, value, depth + 1);
            return;
        case PACK_TYPE_PTR: {
            u8* rec = Alloc(PackDefMemSize(f->sub));
            Record(f->sub, rec, depth + 1);
            memcpy(value, &rec, sizeof(rec));
            return;
        }
        case PACK_TYPE_FIXED_ARRAY:
            for (u32 i = 0; i < f->param; ++i)
                Record(f->sub, value + i * PackDefMemSize(f->sub), depth + 1);
            return;
        case PACK_TYPE_ARRAY:
        case PACK_TYPE_PTR_ARRAY: {
            const u32 count = 2;
            const u32 size = PackDefMemSize(f->sub);
            u8* elements = Alloc(code == PACK_TYPE_ARRAY ? size_t(size) * count : sizeof(void*) * count);
            for (u32 i = 0; i < count; ++i) {
                if (code == PACK_TYPE_ARRAY) {
                    Record(f->sub, elements + i * size, depth + 1);
                } else {
                    u8* rec = Alloc(size);
                    Record(f->sub, rec, depth + 1);
                    memcpy(elements + i * sizeof(void*), &rec, sizeof(rec));
                }
            }
            memcpy(value, &count, 4);
            memcpy(value + offsetof(TPackArray<u8>, data), &elements, sizeof(elements));
            return;
        }
        default:
            for (u32 i = 0; i < f->memSize; ++i)
                value[i] = u8(Next());
            return;
        }
    }

    u32 m_next;
    std::vector<std::unique_ptr<u8[]>> m_blocks;
};

std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

// Extracts the records of a PackDump document (or keeps a source's), drops the white space
// between elements and writes the result for xmllint --c14n.
const char* const NORMALISE_SCRIPT = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
if sys.argv[2] == 'dump':
    records = []
    for chunk in root.iter('ContentChunk'):
        for arr in chunk.findall('records'):
            records.extend(list(arr))
else:
    records = list(root)
def strip(e):
    if e.text is not None and e.text.strip() == '' and len(e):
        e.text = None
    for c in e:
        c.tail = None
        strip(c)
out = ET.Element('ContentSource')
for r in records:
    strip(r)
    r.tail = None
    out.append(r)
ET.ElementTree(out).write(sys.argv[3], encoding='utf-8')
)";

TEST(ContentPackRoundTrip, EveryTypeThroughPackLoadAndDump) {
    Testing::CTempDir dir;
    // One record of every content type, in type order (the order the writer gives the chunks).
    std::vector<std::unique_ptr<u8[]>> records;
    std::vector<std::u16string> names;
    names.reserve(CONTENT_TYPES);
    std::string source = "<ContentSource>\n";
    CFiller filler(7);
    u32 types = 0;
    for (u32 type = 0; type < CONTENT_TYPES; ++type) {
        const PackFieldDef* def = ContentTypeGetDef(type);
        if (!def)
            continue;
        ++types;
        records.emplace_back(new u8[PackDefMemSize(def)]());
        u8* rec = records.back().get();
        filler.Record(def, rec, 0);
        auto* obj = reinterpret_cast<ContentObject*>(rec);
        obj->type = type;
        obj->dataId = 1000 + type;
        obj->key = type;
        memset(obj->guid, 0x5A, 16);
        memcpy(obj->guid, &type, 4);
        names.push_back(u"Object." + Testing::Wide(std::to_string(type)));
        obj->name = names.back().c_str();
        TArray<char> xml;
        ASSERT_TRUE(PackRecordToXml(def, rec, &xml));
        std::string text(xml.Ptr());
        if (text.rfind("<?xml", 0) == 0)
            text = text.substr(text.find("?>") + 2);
        source += text + "\n";
    }
    source += "</ContentSource>\n";
    EXPECT_GE(types, 70u);
    dir.WriteFile("source.xml", source);

    TArray<u8> image;
    TArray<char> errors;
    ASSERT_TRUE(ContentPackBuild(u32(source.size()), source.data(), &image, &errors))
        << std::string(errors.Ptr(), errors.Count());
    CPackFile* pack = PackFileCreate(0, image.Count(), image.Ptr());
    ASSERT_TRUE(pack);
    CContext context;
    ASSERT_TRUE(context.LoadSetFromPack(0, pack));
    pack->Release();
    for (u32 type = 0; type < CONTENT_TYPES; ++type)
        EXPECT_EQ(context.Count(type), ContentTypeGetDef(type) ? 1u : 0u) << type;

    // The program, as a user runs it, then PackDump.
    std::array<char, 4096> self{};
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    ASSERT_GT(n, 0);
    std::string folder(self.data(), size_t(n));
    folder = folder.substr(0, folder.rfind('/'));
    const std::string tool = folder + "/ContentPack";
    ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool;
    const std::string packed = dir.File("content.pf");
    EXPECT_EQ(std::system(("'" + tool + "' '" + dir.File("source.xml") + "' '" + packed + "'").c_str()), 0);
    EXPECT_EQ(dir.ReadFile("content.pf"), std::string(reinterpret_cast<const char*>(image.Ptr()), image.Count()));

    const std::string arg0 = "PackDump", arg1 = "--xml";
    const char* argv[] = {arg0.c_str(), arg1.c_str(), packed.c_str()};
    TArray<char> out, dumpErrors;
    ASSERT_EQ(PackDumpRun(3, argv, &out, &dumpErrors), PACKDUMP_OK);
    dir.WriteFile("dump.xml", std::string(out.Ptr(), out.Count()));

    dir.WriteFile("normalise.py", NORMALISE_SCRIPT);
    const std::string py = std::string(Testing::Python3()) + " '" + dir.File("normalise.py") + "' ";
    RunCommand(py + "'" + dir.File("source.xml") + "' source '" + dir.File("a.xml") + "'");
    RunCommand(py + "'" + dir.File("dump.xml") + "' dump '" + dir.File("b.xml") + "'");
    const std::string a = RunCommand("xmllint --c14n '" + dir.File("a.xml") + "'");
    const std::string b = RunCommand("xmllint --c14n '" + dir.File("b.xml") + "'");
    ASSERT_GT(a.size(), 10000u);
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    EXPECT_EQ(at, a.size()) << "first difference: " << a.substr(at > 200 ? at - 200 : 0, 400)
                            << "\n---\n" << b.substr(at > 200 ? at - 200 : 0, 400);
    EXPECT_EQ(a.size(), b.size());
}

TEST(ContentPackSource, RefusesWhatIsNotASource) {
    const struct {
        const char* source;
        const char* message;
    } cases[] = {
        {"not xml", "not XML"},
        {"<S><Nothing/></S>", "unknown record kind"},
        {"<S><NamedDef><obj><type>23</type></obj></NamedDef></S>", "obj/type"},
        {"<S><NamedDef><obj><type>x</type></obj></NamedDef></S>", "expected a number"},
        {"<S><NamedDef><obj><type>-1</type></obj></NamedDef></S>", "unsigned"},
        {"<S><NamedDef><obj><guid>0102</guid><type>6</type></obj></NamedDef></S>", "hexadecimal"},
        {"<S><NamedDef><obj><type>6 7</type></obj></NamedDef></S>", "too many"},
        {"<S><ScoreDef><obj><type>171</type></obj><maxValue>4294967296</maxValue></ScoreDef></S>", "out of range"},
        {"<S><CollectionDef><obj><type>7</type></obj><items count=\"2\"><CollectionItem/></items></CollectionDef></S>",
         "count attribute"},
    };
    for (const auto& c : cases) {
        TArray<u8> image;
        TArray<char> errors;
        EXPECT_FALSE(ContentPackBuild(u32(strlen(c.source)), c.source, &image, &errors)) << c.source;
        const std::string text(errors.Ptr() ? errors.Ptr() : "", errors.Count());
        EXPECT_NE(text.find(c.message), std::string::npos) << c.source << " -> " << text;
    }
    const char* good =
        "<S><NamedDef><obj><guid>0102030405060708090A0B0C0D0E0F10</guid><type>6</type>"
        "<dataId>0x10</dataId><name>Intro</name></obj><nameText>5</nameText></NamedDef></S>";
    TArray<u8> image;
    TArray<char> errors;
    ASSERT_TRUE(ContentPackBuild(u32(strlen(good)), good, &image, &errors));
    CPackFile* pack = PackFileCreate(0, image.Count(), image.Ptr());
    CContext context;
    ASSERT_TRUE(context.LoadSetFromPack(0, pack));
    pack->Release();
    const NamedDef* intro = context.GetCinematicDef(16);
    ASSERT_TRUE(intro);
    EXPECT_EQ(intro->nameText, 5u);
    EXPECT_EQ(context.GetObjectByName(CONTENT_TYPE_CINEMATIC, u"intro"), intro);
}

}  // namespace

namespace {

TEST(ContentPackSource, TheDevelopmentContentLoadsWithItsSingleRecords) {
    Testing::CTempDir dir;
    const std::string source = [] {
        FILE* f = fopen(OV_CONTENT_SOURCE, "rb");
        std::string text;
        if (!f)
            return text;
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0)
            text.append(buffer, got);
        fclose(f);
        return text;
    }();
    ASSERT_FALSE(source.empty());
    TArray<u8> image;
    TArray<char> errors;
    ASSERT_TRUE(ContentPackBuild(u32(source.size()), source.data(), &image, &errors))
        << std::string(errors.Ptr(), errors.Count());
    CPackFile* pack = PackFileCreate(0, image.Count(), image.Ptr());
    Testing::CLogCapture log;
    CContext context;
    ASSERT_TRUE(context.LoadSetFromPack(0, pack));
    pack->Release();
    EXPECT_TRUE(log.TakeUtf8(LOG_ERROR).empty());  // every reference resolves
    EXPECT_TRUE(context.GetPvpDef());
    EXPECT_TRUE(context.GetWvwDef());
    EXPECT_TRUE(context.GetContentDirectionDef());
    EXPECT_EQ(context.Count(CONTENT_TYPE_MAD_LIB), 1u);
    EXPECT_GE(context.Count(CONTENT_TYPE_MAP), 2u);
    const ContentItemDef* sword = context.GetItemDef(1);
    ASSERT_TRUE(sword);
    EXPECT_EQ(sword->defaultSkin.object, context.GetSkinDef(1));
    EXPECT_EQ(context.GetPvpDef()->rewardTracks.data[0].ref.object,
              context.GetObjectByName(CONTENT_TYPE_REWARD_TRACK, u"rewardtrackarena"));
    // References inside fixed arrays and arrays of sub-records resolve too.
    const ContentSkillDef* strike = context.GetSkillDef(1);
    ASSERT_TRUE(strike);
    EXPECT_EQ(strike->abilities[0].chainSkill.object, context.GetSkillDef(2));
    ASSERT_EQ(strike->abilities[0].linkedSkills.count, 1u);
    EXPECT_EQ(strike->abilities[0].linkedSkills.data[0].ref.object, context.GetSkillDef(2));
    EXPECT_EQ(strike->abilities[1].chainSkill.object, nullptr);
    const WvwDef* wvw = context.GetWvwDef();
    ASSERT_EQ(wvw->objectiveTypes.count, 1u);
    EXPECT_EQ(wvw->objectiveTypes.data[0].pointsPerTick, -1);
    EXPECT_EQ(wvw->objectiveTypes.data[0].teamIcons[1].ref.object, context.GetSkinDef(2));
    EXPECT_EQ(wvw->objectiveTypes.data[0].teamIcons[2].ref.object, context.GetSkinDef(1));
}

}  // namespace
